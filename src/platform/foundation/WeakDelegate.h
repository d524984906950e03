#pragma once
// A delegate held weakly: a QObject through QPointer, anything else through std::weak_ptr.
// A raw pointer to something that is not a QObject is refused and leaves the holder unset:
// nothing could tell when it is gone. Setting and reading may happen on different threads.
#include <QObject>
#include <QPointer>
#include <QtGlobal>
#include <memory>
#include <mutex>

namespace platform {

template <class T>
class WeakDelegate {
 public:
  WeakDelegate() = default;
  explicit WeakDelegate(T* delegate) { set(delegate); }
  WeakDelegate(const WeakDelegate&) = delete;
  WeakDelegate& operator=(const WeakDelegate&) = delete;

  // False when the delegate was refused (then nothing is held).
  bool set(T* delegate) {
    QObject* object = dynamic_cast<QObject*>(delegate);
    std::lock_guard lock(mutex_);
    shared_.reset();
    object_ = object;
    raw_ = object ? delegate : nullptr;
    if (delegate && !object) {
      qWarning("a delegate held by raw pointer must be a QObject; pass a shared_ptr otherwise");
      return false;
    }
    return true;
  }
  void set(const std::shared_ptr<T>& delegate) {
    std::lock_guard lock(mutex_);
    shared_ = delegate;
    object_ = nullptr;
    raw_ = nullptr;
  }
  void clear() { set(static_cast<T*>(nullptr)); }

  // The delegate while it exists, else null. For one on the calling thread; a delegate used
  // across threads is reached through call(), which keeps a shared one alive meanwhile.
  T* get() const {
    std::lock_guard lock(mutex_);
    if (object_) return raw_;
    return shared_.lock().get();
  }

  // Runs f with the delegate if it still exists; false when it is gone or unset.
  template <class F>
  bool call(F&& f) const {
    std::shared_ptr<T> strong;
    T* raw = nullptr;
    {
      std::lock_guard lock(mutex_);
      strong = shared_.lock();
      if (!strong && object_) raw = raw_;
    }
    if (strong) {
      f(*strong);
      return true;
    }
    if (raw) {
      f(*raw);
      return true;
    }
    return false;
  }

  bool isSet() const {
    std::lock_guard lock(mutex_);
    return !shared_.expired() || object_;
  }

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<T> shared_;
  QPointer<QObject> object_;
  T* raw_ = nullptr;
};

}  // namespace platform
