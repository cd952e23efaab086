#include "ui/Konvert.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <exception>
#include <thread>

#include "conversion/BlackWhite.h"
#include "ui/Hilfe.h"
#include "ui/Info.h"
#include "ui/Look.h"

namespace tessaro::ui {
namespace {

using controls::TBevelCut;
using controls::TButtonLayout;

constexpr int kDirectoryItemHeight = 16;
constexpr int kFileItemHeight = 13;

template <class Control>
Control* Named(Control* control, const char* name, int left, int top, int width, int height) {
    control->setObjectName(name);
    control->setGeometry(left, top, width, height);
    return control;
}

// A convert button of the middle panel: full width, its arrow right of the caption.
controls::TBitBtn* ConvertButton(QWidget* panel, const char* name, const QString& caption,
                                 const QString& glyph, int top) {
    return Named(new controls::TBitBtn(panel, caption, Glyph(glyph), TButtonLayout::blGlyphRight),
                 name, 8, top, 161, 49);
}

// The raised line between two convert buttons.
controls::TBevel* SeparatorLine(QWidget* panel, const char* name, int top) {
    return Named(new controls::TBevel(panel, controls::TBevelShape::bsTopLine, TBevelCut::bvRaised),
                 name, 8, top, 161, 5);
}

}  // namespace

TFrmBatsch::TFrmBatsch(std::vector<controls::TDrive> drives)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName("FrmBatsch");
    setWindowTitle("Tessaro");
    setFont(DesignFont());
    setFixedSize(561, 529);

    BuildSourceSide(drives);
    BuildTargetSide(drives);
    BuildConvertButtons();
    ImgBatsch =
        Named(new controls::TImage(this, Artwork("batsch.png")), "ImgBatsch", 192, 208, 361, 249);
    BuildHelpButtons();

    // Tab order: the panels in their order, and within each its controls in theirs.
    const std::vector<QWidget*> tabOrder = {LstQuellaufwerk,  LstQuellverzeichnis,
                                            LstQuelldatei,    LstQuelldateityp,
                                            LstZiellaufwerk,  LstZielverzeichnis,
                                            BtnBitmapkonvert, BtnJpegkonvert,
                                            BtnPcxkonvert,    BtnHilfe,
                                            BtnInfo};
    for (std::size_t i = 0; i + 1 < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);
    for (QWidget* panel : {static_cast<QWidget*>(PnlQuelle), static_cast<QWidget*>(PnlZiel),
                           static_cast<QWidget*>(PnlKonvertieren), static_cast<QWidget*>(PnlHilfe)})
        panel->setFocusPolicy(Qt::NoFocus);

    // Both directory boxes start at the working directory (the root, should it be gone).
    std::error_code error;
    std::filesystem::path start = std::filesystem::current_path(error);
    if (error)
        start = "/";
    for (controls::TDirectoryListBox* box : {LstQuellverzeichnis, LstZielverzeichnis})
        controls::TApplication::Instance().Guard([&] { box->SetDirectory(start); });
    LstQuellaufwerk->setFocus();
}

void TFrmBatsch::BuildSourceSide(const std::vector<controls::TDrive>& drives) {
    PnlQuelle = Named(new controls::TPanel(this, TBevelCut::bvNone, TBevelCut::bvLowered),
                      "PnlQuelle", 8, 8, 177, 513);
    LstQuellaufwerk =
        Named(new controls::TDriveComboBox(PnlQuelle, drives), "LstQuellaufwerk", 8, 8, 161, 19);
    LstQuellverzeichnis = Named(new controls::TDirectoryListBox(PnlQuelle, kDirectoryItemHeight),
                                "LstQuellverzeichnis", 8, 32, 161, 153);
    LstQuelldatei = Named(new controls::TFileListBox(PnlQuelle, kFileItemHeight, "*.bmp"),
                          "LstQuelldatei", 8, 192, 161, 281);
    LstQuelldateityp = Named(new controls::TFilterComboBox(PnlQuelle, "Bitmaps|*.bmp|JPEG|*.jpg"),
                             "LstQuelldateityp", 8, 480, 161, 21);
    LstQuellverzeichnis->SetFileList(LstQuelldatei);
    LstQuellaufwerk->SetDirList(LstQuellverzeichnis);
    LstQuelldateityp->SetFileList(LstQuelldatei);
    LstQuelldateityp->OnChange = [this] { LstQuelldateitypChange(); };
}

void TFrmBatsch::BuildTargetSide(const std::vector<controls::TDrive>& drives) {
    PnlZiel = Named(new controls::TPanel(this, TBevelCut::bvNone, TBevelCut::bvLowered), "PnlZiel",
                    376, 8, 177, 193);
    LstZiellaufwerk =
        Named(new controls::TDriveComboBox(PnlZiel, drives), "LstZiellaufwerk", 8, 8, 161, 19);
    LstZielverzeichnis = Named(new controls::TDirectoryListBox(PnlZiel, kDirectoryItemHeight),
                               "LstZielverzeichnis", 8, 32, 161, 153);
    LstZiellaufwerk->SetDirList(LstZielverzeichnis);
}

void TFrmBatsch::BuildConvertButtons() {
    PnlKonvertieren = Named(new controls::TPanel(this, TBevelCut::bvLowered, TBevelCut::bvRaised),
                            "PnlKonvertieren", 192, 8, 177, 193);
    BtnBitmapkonvert = ConvertButton(PnlKonvertieren, "BtnBitmapkonvert",
                                     "nach &Bitmap konvertieren", "bitmapkonvert.bmp", 8);
    BvlSep01 = SeparatorLine(PnlKonvertieren, "BvlSep01", 64);
    BtnJpegkonvert = ConvertButton(PnlKonvertieren, "BtnJpegkonvert", "nach &JPEG konvertieren",
                                   "jpegkonvert.bmp", 72);
    BvlSep02 = SeparatorLine(PnlKonvertieren, "BvlSep02", 128);
    BtnPcxkonvert = ConvertButton(PnlKonvertieren, "BtnPcxkonvert", "nach &PCX konvertieren",
                                  "pcxkonvert.bmp", 136);
    // As stored with the window: the rule itself does not run at start.
    BtnBitmapkonvert->setEnabled(false);
    Connect(BtnBitmapkonvert, &TFrmBatsch::BtnBitmapkonvertClick);
    Connect(BtnJpegkonvert, &TFrmBatsch::BtnJpegkonvertClick);
    Connect(BtnPcxkonvert, &TFrmBatsch::BtnPcxkonvertClick);
}

void TFrmBatsch::BuildHelpButtons() {
    PnlHilfe = Named(new controls::TPanel(this, TBevelCut::bvLowered, TBevelCut::bvRaised),
                     "PnlHilfe", 192, 464, 361, 57);
    BtnHilfe = Named(
        new controls::TBitBtn(PnlHilfe, "&Hilfe", Glyph("hilfe.bmp"), TButtonLayout::blGlyphLeft),
        "BtnHilfe", 8, 8, 161, 41);
    BvlSep03 = Named(
        new controls::TBevel(PnlHilfe, controls::TBevelShape::bsLeftLine, TBevelCut::bvLowered),
        "BvlSep03", 179, 8, 5, 41);
    BtnInfo = Named(
        new controls::TBitBtn(PnlHilfe, "&Info", Glyph("info.bmp"), TButtonLayout::blGlyphLeft),
        "BtnInfo", 192, 8, 161, 41);
    Connect(BtnHilfe, &TFrmBatsch::BtnHilfeClick);
    Connect(BtnInfo, &TFrmBatsch::BtnInfoClick);
}

void TFrmBatsch::Connect(QPushButton* button, void (TFrmBatsch::*handler)()) {
    connect(button, &QPushButton::clicked, this, [this, handler] {
        controls::TApplication::Instance().Guard([this, handler] { (this->*handler)(); });
    });
}

void TFrmBatsch::SetSecondaryWindows(TFrmHilfe* hilfe, TFrmInfo* info) {
    frmHilfe_ = hilfe;
    frmInfo_ = info;
}

void TFrmBatsch::LstQuelldateitypChange() {
    // The button for the format the listed files already have is the disabled one.
    const bool bitmaps =
        LstQuelldateityp->currentIndex() == static_cast<int>(conversion::TSourceType::Bitmaps);
    BtnBitmapkonvert->setEnabled(!bitmaps);
    BtnJpegkonvert->setEnabled(bitmaps);
}

void TFrmBatsch::BtnBitmapkonvertClick() {
    RunBatchFor(conversion::TConversion::ToBmp);
}
void TFrmBatsch::BtnJpegkonvertClick() {
    RunBatchFor(conversion::TConversion::ToJpeg);
}
void TFrmBatsch::BtnPcxkonvertClick() {
    RunBatchFor(conversion::TConversion::ToPcx);
}

void TFrmBatsch::BtnHilfeClick() {
    if (frmHilfe_)
        frmHilfe_->ShowBesideMain();
}

void TFrmBatsch::BtnInfoClick() {
    // The info box's result (always cancel) means nothing here.
    if (frmInfo_)
        frmInfo_->ShowModal();
}

int TFrmBatsch::Grauwert(TColor color) const {
    return conversion::Grauwert(color);
}

void TFrmBatsch::RunBatchFor(conversion::TConversion conversion) {
    conversion::TBatchRequest request;
    request.sourceDirectory = LstQuellverzeichnis->Directory();
    request.targetDirectory = LstZielverzeichnis->Directory();
    request.entries = LstQuelldatei->Entries();
    request.conversion = conversion;
    request.sourceType = static_cast<conversion::TSourceType>(LstQuelldateityp->currentIndex());
    const controls::TWaitCursor waitCursor;
    RunWhileAnswering([&request] { conversion::RunBatch(request); });
}

void TFrmBatsch::RunWhileAnswering(const std::function<void()>& work) {
    std::exception_ptr failure;
    QEventLoop loop;
    batchRunning_ = true;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Painting and the desktop's requests go on; clicks and keys wait for the batch's end.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    batchRunning_ = false;
    if (closeRequested_)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

void TFrmBatsch::showEvent(QShowEvent* event) {
    if (!shownBefore_) {
        shownBefore_ = true;
        // Centred on the screen when first shown.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        move(screen.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
    QWidget::showEvent(event);
}

void TFrmBatsch::closeEvent(QCloseEvent* event) {
    // A close asked for during a batch takes effect when the batch has ended.
    if (batchRunning_) {
        closeRequested_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    // Closing the main window ends the program, with the help and info windows.
    QApplication::quit();
}

}  // namespace tessaro::ui
