#include "platform/x11/ComposedGrabber.h"

#include <xcb/composite.h>
#include <xcb/render.h>
#include <xcb/shape.h>

#include <QPainter>
#include <QRegion>
#include <cstdlib>
#include <map>
#include <optional>

#include "platform/x11/ComposedRender.h"
#include "platform/x11/ComposedTree.h"
#include "platform/x11/Connection.h"
#include "platform/x11/DisplayGrabber.h"
#include "platform/x11/InternAtom.h"

namespace platform::x11 {

namespace {
// A recording grabs many times a second; after it, the frame memory goes back. Longer than a
// countdown and the encoder's start together: the memory warmed before them is still there
// for the first frames.
constexpr std::chrono::milliseconds kReleaseAfter{10000};
}  // namespace

ComposedGrabber::ComposedGrabber(std::shared_ptr<Connection> connection)
    : conn_(std::move(connection)), grabber_(std::make_unique<DisplayGrabber>(conn_)) {
  grabber_->releaseWhenIdle(kReleaseAfter);
  if (!conn_ || !conn_->hasComposite()) return;
  xcb_connection_t* c = conn_->xcb();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_render_id);
  if (!ext || !ext->present) return;
  Reply version(xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr));
  Reply formats(xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
  if (!version || !formats) return;
  auto render = std::make_unique<Render>();
  render->c = c;
  std::map<xcb_render_pictformat_t, bool> alphaOf;
  for (auto f = xcb_render_query_pict_formats_formats_iterator(formats.p); f.rem; xcb_render_pictforminfo_next(&f))
    alphaOf[f.data->id] = f.data->type == XCB_RENDER_PICT_TYPE_DIRECT && f.data->direct.alpha_mask != 0;
  for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.p); s.rem; xcb_render_pictscreen_next(&s))
    for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d))
      for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
        render->formats[v.data->visual] = {v.data->format, alphaOf[v.data->format]};
  const auto root = render->formats.find(conn_->screen()->root_visual);
  if (root == render->formats.end()) return;
  render->rootFormat = root->second;
  auto tree = std::make_unique<Tree>();
  tree->c = c;
  tree->root = conn_->root();
  tree->markAtom = internAtom(c, kNotRecordedProperty);
  tree->wallpaperAtoms[0] = internAtom(c, "_XROOTPMAP_ID");
  tree->wallpaperAtoms[1] = internAtom(c, "_XSETROOT_ID");
  if (const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id); shape && shape->present)
    tree->shapeEvent = uint8_t(shape->first_event + XCB_SHAPE_NOTIFY);
  // Automatic redirection changes nothing on screen; each window gets storage of its own.
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_composite_redirect_subwindows_checked(c, conn_->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC));
  if (error) {
    free(error);
    return;
  }
  render->redirected = true;
  render->makeBackdrop(conn_->root(), QSize(conn_->screen()->width_in_pixels, conn_->screen()->height_in_pixels));
  render_ = std::move(render);
  tree_ = std::move(tree);
  compose_ = true;
}

ComposedGrabber::~ComposedGrabber() {
  if (!render_) return;
  xcb_connection_t* c = conn_->xcb();
  render_->dropTarget();
  render_->dropBackdrop();
  render_->dropSample();
  // The connection may outlive us: no more notices for it to queue.
  const uint32_t none = 0;
  for (const auto& [w, n] : tree_->nodes) {
    xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &none);
    if (tree_->shapeEvent && n.depth >= 0) xcb_shape_select_input(c, w, 0);
  }
  if (render_->redirected)
    xcb_composite_unredirect_subwindows(c, conn_->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(c);
}

void ComposedGrabber::warm(const QRect& rect) {
  grabber_->warm(rect);
}

QImage ComposedGrabber::grabLent(const QRect& rect, const std::function<void()>& beforeImage) {
  lend_ = true;
  QImage image = grab(rect, QImage(), beforeImage);
  lend_ = false;
  return image;
}

QImage ComposedGrabber::readScreen(const QRect& rect, QImage reuse) {
  return lend_ ? grabber_->grabShared(rect, false) : grabber_->grab(rect, std::move(reuse));
}

QImage ComposedGrabber::readComposed(const QSize& size, QImage reuse) {
  // Lent, the composed frame lands in the same shared memory as the screen's would: a
  // recording's frames then need no memory of their own, whichever road each one takes.
  const QRect all(QPoint(0, 0), size);
  return lend_ ? grabber_->grabSharedFrom(render_->pixmap, all, false)
               : grabber_->grabFrom(render_->pixmap, all, std::move(reuse));
}

void ComposedGrabber::releaseWhenIdle(std::chrono::milliseconds idle) {
  grabber_->releaseWhenIdle(idle);
}

QImage ComposedGrabber::grab(const QRect& requested, QImage reuse, const std::function<void()>& beforeImage) {
  lastComposed_ = false;
  if (!conn_) return {};
  const xcb_screen_t* screen = conn_->screen();
  const QRect rect = requested & QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
  if (rect.isEmpty()) return {};
  const auto read = [&](QImage reuse) {
    if (beforeImage) beforeImage();
    return readScreen(rect, std::move(reuse));
  };
  if (!compose_) return read(std::move(reuse));
  xcb_connection_t* c = conn_->xcb();
  Tree& tree = *tree_;
  // A window that changes again and again (one being dragged) has its frame drawn as it was a
  // moment before rather than waited for.
  constexpr int kAttempts = 3;
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt + 1 >= kAttempts;
    tree.update(!render_->backdrop);
    const Tree::Node* rootNode = tree.find(conn_->root());
    if (!rootNode || !rootNode->known) return read(std::move(reuse));
    bool unsure = false;
    const QRegion ours = tree.ours(rect, render_->backdrop, &unsure);
    // Where our windows cover little of the area, only the part under them is composed and
    // the rest read from the screen as shown: the server copies a few thousand pixels more
    // than for a plain grab, not the whole area twice. Where someone else composes the
    // screen, our windows' shadows reach past them: all of it is composed.
    const QRect patch = ours.boundingRect();
    const bool patchOnly = render_->backdrop && attempt == 0 &&
                           qint64(patch.width()) * patch.height() * 4 <= qint64(rect.width()) * rect.height();
    if (!ours.isEmpty() && !patchOnly) {
      if (beforeImage) beforeImage();
      compose(rect);
      QImage frame = readComposed(rect.size(), std::move(reuse));
      // A window that moved, resized, showed or hid after we read the notices but before the
      // server drew the frame is drawn where it was: its notice comes before the frame.
      if (!frame.isNull() && tree.drain(grabber_->lastImageRequest()) && !last) {
        if (!lend_) reuse = std::move(frame);
        continue;
      }
      lastComposed_ = !frame.isNull();
      return frame;
    }
    // The patch is read with the screen: its answer comes just before the screen's.
    if (beforeImage) beforeImage();
    std::optional<xcb_get_image_cookie_t> part;
    if (!ours.isEmpty()) {
      compose(patch);
      part = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, render_->pixmap, 0, 0, uint16_t(patch.width()),
                           uint16_t(patch.height()), ~0u);
    }
    QImage frame = readScreen(rect, std::move(reuse));
    Reply<xcb_get_image_reply_t> under(part ? xcb_get_image_reply(c, *part, nullptr) : nullptr);
    if (frame.isNull() || attempt > 0) {
      if (!frame.isNull() && under) paste(&frame, rect, ours, patch, under.p);
      lastComposed_ = !frame.isNull() && !ours.isEmpty();
      return frame;
    }
    // A window of ours that moved, reshaped or showed while the screen was read is in it:
    // the notices of that came before the screen's answer; and the patch, like a whole
    // composition, may have been drawn from windows that had changed. Then the area is
    // composed whole.
    const bool stale = tree.drain(part ? std::optional<uint32_t>(part->sequence) : std::nullopt);
    bool nowUnsure = false;
    const QRegion now = tree.ours(rect, render_->backdrop, &nowUnsure);
    if (!stale && !unsure && !nowUnsure && now == ours && (ours.isEmpty() || under)) {
      if (under) paste(&frame, rect, ours, patch, under.p);
      lastComposed_ = !ours.isEmpty();
      return frame;
    }
    // A lent frame goes, so the next try reads into the same memory.
    if (!lend_) reuse = std::move(frame);
  }
}

// The composed pixels of patch (root coordinates) over the frame of rect, where ours shows.
void ComposedGrabber::paste(QImage* frame, const QRect& rect, const QRegion& ours, const QRect& patch,
                            const void* reply) {
  const auto* r = static_cast<const xcb_get_image_reply_t*>(reply);
  xcb_connection_t* c = conn_->xcb();
  const int bpp = bitsPerPixelForDepth(c, r->depth);
  const int length = xcb_get_image_data_length(r);
  const QImage under = imageFromZPixmap(xcb_get_image_data(r), patch.width(), patch.height(), r->depth, bpp,
                                        patch.height() ? length / patch.height() : 0);
  if (under.isNull()) return;
  QPainter painter(frame);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& b : ours)
    painter.drawImage(b.topLeft() - rect.topLeft(), under, b.translated(-patch.topLeft()));
}

}  // namespace platform::x11
