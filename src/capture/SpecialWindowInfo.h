#pragma once
// The browser engine of scroll capture.
#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>

#include "capture/WindowInfo.h"

// An entry of a browser whose scroll capture goes through the page itself: a script run in
// its active tab (over the browser's debugging port) reads the page's scroll metrics and
// scrolls it. Without a debugging port nothing of ours can scroll its page: a scroll capture of
// it ends saying so.
class SpecialWindowInfo : public WindowInfo {
 public:
  static bool isSpecialOwner(const QString& ownerName);

  // Scroll metrics of the page, CSS pixels taken as points.
  struct PageMetrics {
    int scrollTop = 0, scrollLeft = 0, scrollHeight = 0, scrollWidth = 0, clientHeight = 0, clientWidth = 0,
        outerHeight = 0, innerHeight = 0, outerWidth = 0, innerWidth = 0;
  };
  // The text of the page function that reads and sets scroll properties.
  static QString _JS_bodyScroll();
  static QString metricsScript();
  static QString scrollScript(int scrollLeft, int scrollTop);
  // Ten comma-separated integers, in PageMetrics order; none otherwise.
  static std::optional<PageMetrics> parseMetrics(const QString& text);

  bool updateAreaUIElementAtPosition(const QPointF& point) override;
  unsigned getAreaScrollType() override;
  QString whyAreaCannotScroll() override;
  bool syncScrollArea(unsigned scrollType) override;
  void captureAreaImageWithoutScrollBar() override;
  platform::Image areaImage() const override;

  // The metrics read; false when the page cannot be asked or answers otherwise.
  bool _getPageMetrics(PageMetrics* metrics);
  bool _setHorizontalScrollbar(int scrollLeft, int scrollTop);
  static QString pathOfParloBrowserPreferences();
  // Points the named browser's toolbar takes off the top of the area it reports.
  double titleBarHeight() const;

 protected:
  void setAreaImage(const platform::Image& image) override;

 private:
  std::optional<quint16> debuggingPort();
  // The page's viewport as the area: browsers show no scroll area on the accessibility bus.
  bool updatePageAreaAtPosition(const QPointF& point);
  platform::Image areaImage_;
  bool portLooked_ = false, viewportLooked_ = false, pageArea_ = false;
  std::optional<quint16> port_;
  QRectF viewport_;
};
