#pragma once
// Decodes a movie's frames of a time range on a thread of its own, a few frames ahead of the
// one who takes them, so reading and decoding overlap with the encoding of the frames before.
// The frames come in order, each with its start and the start of the next (the range's end
// for the last), as the export lays them out: the frame on screen at the range's start
// opens it. At most `ahead` frames wait: the memory stays bounded however slow the taker.
// One taker thread.
#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct AVFrame;

class ZRFramePrefetch {
 public:
  struct Frame {
    AVFrame* frame = nullptr;  // owned by the taker (av_frame_free)
    double time = 0, nextTime = 0;
  };

  // Starts decoding at once. The file is opened on the decoding thread.
  ZRFramePrefetch(const QString& path, double start, double end, int ahead = 4);
  // Stops the decoding (at its next frame) and frees what was not taken.
  ~ZRFramePrefetch();
  ZRFramePrefetch(const ZRFramePrefetch&) = delete;
  ZRFramePrefetch& operator=(const ZRFramePrefetch&) = delete;

  // The next frame, waiting for it. False at the end of the range or on a failure: then
  // *error says why (empty at a plain end).
  bool next(Frame* frame, QString* error);

 private:
  void run(const QString& path, double start, double end);
  bool push(AVFrame* frame, double time, double nextTime);

  const int ahead_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Frame> frames_;
  bool ended_ = false, stop_ = false;
  QString error_;
  std::thread thread_;
};
