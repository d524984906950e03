#pragma once
// The tool strip at the right edge of the edit window: eight tool buttons, the stroke-width,
// colour and crop buttons and a feedback button, with the pop-outs that open to their left
// (four tool boxes, the stroke-width slider and the colour strip). It keeps the current tool,
// colour and width, stores the colour and width in the settings, reports every change to its
// delegate, shows the focused item's width and colour, and closes its pop-outs on a click
// elsewhere. Main thread only.
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>

#include "editwindow/toolstrip/StrokeWidthView.h"
#include "editwindow/toolstrip/ToolBoxController.h"
#include "editwindow/toolstrip/ToolbarButton.h"
#include "editwindow/toolstrip/ToolbarColorView.h"
#include "editwindow/toolstrip/ToolbarDelegate.h"
#include "editwindow/toolstrip/ToolbarView.h"
#include "editwindow/toolstrip/WeakObject.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/ui/EventMonitor.h"
#include "stickers/StickerSideBarView.h"

class Toolbar : public QObject,
                public ToolbarColorViewDelegate,
                public StickerSideBarViewDelegate,
                public StrokeWidthDelegate {
  Q_OBJECT
 public:
  // Posted (object nil) by the edit window when a crop is applied or cancelled.
  static const char* const CutEndNotification;  // "cutendnotification"
  static constexpr double kWidth = 60;
  static constexpr double kMinHeight = 530;
  // The delay of the outside-click handling, so the click reaches its target first.
  static constexpr double kOutsideClickDelay = 0.1;

  // The tool groups.
  static const QList<qint64>& shapeArray();
  static const QList<qint64>& markArray();
  static const QList<qint64>& paintArray();
  static const QList<qint64>& blurArray();
  static const QList<qint64>& tagArray();
  // The built-in palette, used when the "ColorList" resource gives no colours.
  static QList<QColor> defaultPalette();
  // The palette of a property-list file holding an array of hex strings, in order; the
  // built-in one when the file is missing, is not such an array or yields no colour.
  static QList<QColor> paletteFromFile(const QString& path);

  Toolbar();
  ~Toolbar() override;

  ToolbarView* view() const { return view_.data(); }
  // Held weakly (QObjects only). A new delegate gets the stored colour and width and the
  // rectangle tool.
  void setDelegate(ToolbarDelegate* delegate);
  ToolbarDelegate* delegate() const { return delegate_.get(); }
  // Places the pop-outs beside their buttons, hidden, under the strip (for each new image).
  void layoutHiddenViews();
  // For each new image: the first mosaic and blur brush choices are told again.
  void reset();

  qint64 selectedGraphType() const { return selectedGraphType_; }
  void setSelectedGraphType(qint64 type);
  ToolbarButton* selectedToolbarButton() const { return selectedToolbarButton_.data(); }
  void setSelectedToolbarButton(ToolbarButton* button);
  ToolbarGraphButton* toolbarGraphButtonOfType(qint64 type) const;

  // --- actions ----------------------------------------------------------------------------
  void onShapeMenuClicked(ToolbarButton* sender);
  void switchGraph(ToolbarButton* button, bool shouldStat = true);
  void onWeightMenuClicked(ToolbarButton* sender);
  void onColorMenuClicked(ToolbarButton* sender);
  void onCutClicked(ToolbarButton* sender);
  void onResponseButtonClick();
  void showColorPanel();
  // A colour chosen in the colour dialog.
  void switchStrokeColorFromWell();

  // --- from the pop-outs ----------------------------------------------------------------------
  void switchStrokeColor() override;
  void switchStrokeWidth(float width) override;
  void switchStickerImage(const platform::Image& image) override;
  void showSticker() override;

  // --- notifications and monitors ---------------------------------------------------------------
  void handelCutEnd();
  void handleChangeFocusItem(const platform::Notification& notification);
  void handleMouseDownEvent(const platform::Event& event);
  void handleMouseMoved(const platform::Event& event);

  // --- parts --------------------------------------------------------------------------------------
  ToolbarGraphButton* rectTypeButton() const { return rectTypeButton_; }
  ToolbarGraphButton* lineTypeButton() const { return lineTypeButton_; }
  ToolbarGraphButton* arrowTypeButton() const { return arrowTypeButton_; }
  ToolbarGraphButton* penButton() const { return penButton_; }
  ToolbarGraphButton* textButton() const { return textButton_; }
  ToolbarGraphButton* stickerButton() const { return stickerButton_; }
  ToolbarGraphButton* pixelButton() const { return pixelButton_; }
  ToolbarGraphButton* tagButton() const { return tagButton_; }
  QList<ToolbarGraphButton*> graphButtons() const;
  ToolbarCutButton* cutButton() const { return cutButton_; }
  ToolbarStrokeWidthButton* strokeWidthButton() const { return strokeWidthButton_; }
  ToolbarColorButton* colorButton() const { return colorButton_; }
  ToolbarTitleButton* responseButton() const { return responseButton_; }
  ToolbarColorView* strokeColorView() const { return strokeColorView_; }
  StrokeWidthView* strokeWidthView() const { return strokeWidthView_; }
  StickerSideBarView* stikcerSideBar() const { return stikcerSideBar_; }
  ToolBoxController* rectBoxController() const { return rectBoxController_.get(); }
  ToolBoxController* penBoxController() const { return penBoxController_.get(); }
  ToolBoxController* blurBoxController() const { return blurBoxController_.get(); }
  ToolBoxController* tagBoxController() const { return tagBoxController_.get(); }
  bool isFirstSelectPixel() const { return isFirstSelectPixel_; }
  bool isFirstSelectGauss() const { return isFirstSelectGauss_; }

 private:
  void updateColorAndStrokeWidthState();
  void statSwitchGraph(qint64 type);
  // The box of a group's strip button, made on first use.
  ToolBoxController* boxFor(ToolbarButton* stripButton, bool create);
  QList<ToolBoxController*> boxes() const;
  platform::View* contentView() const;

  bool isFirstSelectGauss_ = true;
  bool isFirstSelectPixel_ = true;
  WeakObject<ToolbarDelegate> delegate_;
  QPointer<ToolbarView> view_;
  ToolbarGraphButton *rectTypeButton_ = nullptr, *lineTypeButton_ = nullptr, *arrowTypeButton_ = nullptr,
                     *penButton_ = nullptr, *textButton_ = nullptr, *stickerButton_ = nullptr,
                     *pixelButton_ = nullptr, *tagButton_ = nullptr;
  ToolbarCutButton* cutButton_ = nullptr;
  ToolbarStrokeWidthButton* strokeWidthButton_ = nullptr;
  ToolbarColorButton* colorButton_ = nullptr;
  ToolbarTitleButton* responseButton_ = nullptr;
  QPointer<ToolbarColorView> strokeColorView_;
  QPointer<StrokeWidthView> strokeWidthView_;
  QPointer<StickerSideBarView> stikcerSideBar_;
  QPointer<ToolbarButton> selectedToolbarButton_;
  qint64 selectedGraphType_ = -1;
  qint64 prevGraphType_ = -1;
  platform::EventMonitor::Id mouseMonitorEvent_ = 0;
  platform::EventMonitor::Id mouseMoveMonitorEvent_ = 0;
  std::unique_ptr<ToolBoxController> rectBoxController_, penBoxController_, blurBoxController_, tagBoxController_;
};
