#include "ui/Konvert.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "platform/system/ErrorBoxText.h"
#include "platform/system/ErrorFunnel.h"
#include "platform/system/Exception.h"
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

// The source type of each entry of the type box, in the order TypeFilter() lists them.
conversion::TSourceType SourceTypeAt(int index) {
    return index == 1 ? conversion::TSourceType::Jpeg : conversion::TSourceType::Bitmaps;
}

// The entry of the type box whose pattern a file name matches, if any.
std::optional<int> TypeIndexOf(const std::filesystem::path& name) {
    for (const int index : {0, 1})
        if (MatchesPattern(name.filename().string(), conversion::PatternOf(SourceTypeAt(index))))
            return index;
    return std::nullopt;
}

// The local files of a drop, as the file system spells them.
std::vector<std::filesystem::path> LocalFilesOf(const QMimeData& data) {
    std::vector<std::filesystem::path> files;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile())
            files.emplace_back(QFile::encodeName(url.toLocalFile()).toStdString());
    return files;
}

// The reason as the box and standard error say it.
QString LeftOutReasonText(TLeftOutReason reason) {
    switch (reason) {
        case TLeftOutReason::Missing:
            return "nicht vorhanden";
        case TLeftOutReason::OtherFolder:
            return "anderer Ordner";
        case TLeftOutReason::OtherType:
            return "anderer Typ";
        case TLeftOutReason::UnreadableFolder:
            return "Ordner nicht lesbar";
    }
    return {};
}

// Says once on standard error which handed-over names were left out, and why.
void ReportLeftOut(const std::vector<TLeftOut>& leftOut) {
    if (leftOut.empty())
        return;
    std::string line = "tessaro: nicht ausgewählt:";
    const char* separator = " ";
    for (const auto& [path, reason] : leftOut) {
        line += separator + path.string() + " (" + LeftOutReasonText(reason).toStdString() + ")";
        separator = ", ";
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Whether `path` names something, a link that leads nowhere included: such a name is there,
// only not a picture.
bool Exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// The type box's index a handed-over name chooses, where it can choose the folder and the type:
// an existing file (or a link to one) of a type the box lists.
std::optional<int> SelectableType(const std::filesystem::path& path) {
    std::error_code error;
    const std::optional<int> type = TypeIndexOf(path);
    if (type && std::filesystem::is_regular_file(path, error))
        return type;
    return std::nullopt;
}

// Why a handed-over name is not selected once the file that can be selected has chosen `folder`
// and `type` (`entered`: whether the folder could be shown); nothing where it is selected.
std::optional<TLeftOutReason> ReasonLeftOut(const std::filesystem::path& path,
                                            const std::filesystem::path& folder, int type,
                                            bool entered) {
    if (!Exists(path))
        return TLeftOutReason::Missing;
    if (path.parent_path() != folder)
        return TLeftOutReason::OtherFolder;
    if (!entered)
        return TLeftOutReason::UnreadableFolder;
    if (TypeIndexOf(path) != type)
        return TLeftOutReason::OtherType;
    return std::nullopt;
}

// The type box's entries, each with the pattern of its source type.
QString TypeFilter() {
    using conversion::PatternOf;
    using conversion::TSourceType;
    return QString("Bitmaps|%1|JPEG|%2")
        .arg(PatternOf(TSourceType::Bitmaps), PatternOf(TSourceType::Jpeg));
}

// The name a screen reader gives a button: its caption without the mnemonic's "&".
void NameAfterCaption(QPushButton* button) {
    button->setAccessibleName(QString(button->text()).remove('&'));
}

// Adds one to a counter for as long as it lives, however the scope ends: the batches running
// and the error boxes of failed batches open.
class TScopedCount {
  public:
    explicit TScopedCount(int& counter) : counter_(counter) { ++counter_; }
    ~TScopedCount() { --counter_; }
    TScopedCount(const TScopedCount&) = delete;
    TScopedCount& operator=(const TScopedCount&) = delete;

  private:
    int& counter_;
};

// Whether a batch's failure lies in the file whose turn it was (it cannot be opened, read or
// decoded, or its picture does not fit in memory) rather than in the target folder (a target
// that cannot be created or written, a folder that cannot be entered or synced) or elsewhere.
bool IsFailureOfTheFile(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EFOpenError&) {
        return true;
    } catch (const EReadError&) {
        return true;
    } catch (const EInvalidGraphic&) {
        return true;
    } catch (const EWin32Error& error) {
        return error.Code() == kErrorNotEnoughMemory;
    } catch (...) {
        return false;
    }
}

}  // namespace

TFrmBatsch::TFrmBatsch(std::vector<controls::TDrive> drives,
                       const TSubdirectoryLister& listSubdirectories)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      currentDirectories_(std::make_shared<controls::TCurrentDirectories>(std::move(drives))) {
    setObjectName("FrmBatsch");
    InstallWindowAccessibility(this, QAccessible::Window);
    setWindowTitle("Tessaro");
    setFont(DesignFont());
    setFixedSize(561, 529);

    BuildSourceSide(listSubdirectories);
    BuildTargetSide(listSubdirectories);
    BuildConvertButtons();
    ImgBatsch =
        Named(new controls::TImage(this, Artwork("batsch.png")), "ImgBatsch", 192, 208, 361, 249);
    BuildHelpButtons();
    NameForAssistiveTools();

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

    EnterStartDirectory(listSubdirectories);
    LstQuellaufwerk->setFocus();
    setAcceptDrops(true);
}

std::vector<TLeftOut> TFrmBatsch::HandOverFiles(const std::vector<std::filesystem::path>& files) {
    std::vector<std::filesystem::path> paths;
    paths.reserve(files.size());
    for (const auto& file : files)
        paths.push_back(std::filesystem::absolute(file).lexically_normal());
    // The first name that can be selected decides the folder and the type: a name that does
    // not exist, or is no picture, cannot make the others wrong.
    std::optional<int> firstType;
    std::filesystem::path folder;
    for (const auto& path : paths) {
        firstType = SelectableType(path);
        if (firstType) {
            folder = path.parent_path();
            break;
        }
    }
    std::vector<std::optional<TLeftOutReason>> reasons(paths.size());
    if (!firstType) {
        for (std::size_t i = 0; i < paths.size(); ++i)
            reasons[i] = Exists(paths[i]) ? TLeftOutReason::OtherType : TLeftOutReason::Missing;
    } else {
        const int type = *firstType;
        controls::TApplication::Instance().Guard(
            [&] { LstQuellverzeichnis->SetDirectory(folder); });
        const bool entered = LstQuellverzeichnis->Directory() == folder;
        if (entered && LstQuelldateityp->currentIndex() != type)
            LstQuelldateityp->Pick(type);
        std::vector<std::filesystem::path> names;
        std::vector<std::size_t> named;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            reasons[i] = ReasonLeftOut(paths[i], folder, type, entered);
            if (!reasons[i]) {
                names.push_back(paths[i].filename());
                named.push_back(i);
            }
        }
        // What the list does not hold (a folder of a picture's name, a file gone meanwhile)
        // is not there for the user.
        if (entered) {
            // Found through a set, not a walk of the unlisted names for each handed one.
            std::unordered_set<std::string> unlisted;
            for (const auto& name : LstQuelldatei->Select(names))
                unlisted.insert(name.native());
            for (std::size_t k = 0; k < names.size(); ++k)
                if (unlisted.contains(names[k].native()))
                    reasons[named[k]] = TLeftOutReason::Missing;
        }
    }
    std::vector<TLeftOut> leftOut;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (const std::optional<TLeftOutReason>& reason = reasons[i])
            leftOut.push_back({paths[i], *reason});
    ReportLeftOut(leftOut);
    return leftOut;
}

QString TFrmBatsch::LeftOutText(const std::vector<TLeftOut>& leftOut) {
    // Enough names to recognise what went wrong, few enough that the box fits any screen; a
    // long path keeps its beginning and its file name.
    constexpr std::size_t kNamesShown = 10;
    constexpr qsizetype kLongestName = 70;
    constexpr qsizetype kNameEnd = 45;
    QStringList lines{"Diese Dateien sind nicht ausgewählt:"};
    for (std::size_t i = 0; i < leftOut.size() && i < kNamesShown; ++i) {
        QString name = QFile::decodeName(QByteArray::fromStdString(leftOut[i].path.string()));
        if (name.size() > kLongestName)
            name = name.left(kLongestName - kNameEnd - 1) + "…" + name.right(kNameEnd);
        lines << name + " – " + LeftOutReasonText(leftOut[i].reason);
    }
    if (leftOut.size() > kNamesShown)
        lines << QString("… und %1 weitere").arg(leftOut.size() - kNamesShown);
    return lines.join('\n');
}

void TFrmBatsch::SayLeftOut(const std::vector<TLeftOut>& leftOut) {
    if (leftOut.empty())
        return;
    // After the window is up, so the box stands over it.
    QTimer::singleShot(0, this, [text = LeftOutText(leftOut)] {
        controls::TApplication::Instance().ShowNoticeBox(text, "Nicht ausgewählt – Tessaro");
    });
}

controls::TPanel* TFrmBatsch::DropSideAt(const QPoint& position) const {
    // The sides' own coordinates: on a small screen they lie in a scrolled area.
    for (controls::TPanel* side : {PnlQuelle, PnlZiel})
        if (side->rect().contains(side->mapFrom(this, position)))
            return side;
    return nullptr;
}

void TFrmBatsch::ShowFolderOf(controls::TDirectoryListBox* box, const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::is_directory(path, error) ? path : path.parent_path();
    controls::TApplication::Instance().Guard([&] { box->SetDirectory(folder); });
}

void TFrmBatsch::dragEnterEvent(QDragEnterEvent* event) {
    if (BatchRunning() || LocalFilesOf(*event->mimeData()).empty())
        return event->ignore();
    event->acceptProposedAction();
}

void TFrmBatsch::dragMoveEvent(QDragMoveEvent* event) {
    if (BatchRunning() || !DropSideAt(event->position().toPoint()))
        return event->ignore();
    event->acceptProposedAction();
}

void TFrmBatsch::dropEvent(QDropEvent* event) {
    const std::vector<std::filesystem::path> files = LocalFilesOf(*event->mimeData());
    controls::TPanel* side = DropSideAt(event->position().toPoint());
    if (BatchRunning() || files.empty() || !side)
        return event->ignore();
    event->acceptProposedAction();
    std::error_code error;
    if (side == PnlZiel)
        ShowFolderOf(LstZielverzeichnis, files.front());
    else if (files.size() == 1 && std::filesystem::is_directory(files.front(), error))
        ShowFolderOf(LstQuellverzeichnis, files.front());
    else
        HandOverFiles(files);
}

void TFrmBatsch::EnterStartDirectory(const TSubdirectoryLister& listSubdirectories) {
    // The working directory, or the root when it has been removed and has no path any more.
    std::error_code error;
    std::filesystem::path start = std::filesystem::current_path(error);
    if (error || start.empty())
        start = "/";
    controls::TApplication& application = controls::TApplication::Instance();
    // A working directory that cannot be read is reported once; both boxes then stand on the
    // nearest enclosing directory that can be, so neither is ever empty.
    application.Guard([&] { LstQuellverzeichnis->SetDirectory(start); });
    if (LstQuellverzeichnis->Directory().empty())
        application.Guard([&] {
            LstQuellverzeichnis->SetDirectory(NearestReadableDirectory(start, listSubdirectories));
        });
    if (!LstQuellverzeichnis->Directory().empty())
        application.Guard(
            [&] { LstZielverzeichnis->SetDirectory(LstQuellverzeichnis->Directory()); });
}

void TFrmBatsch::BuildSourceSide(const TSubdirectoryLister& listSubdirectories) {
    PnlQuelle = Named(new controls::TPanel(this, TBevelCut::bvNone, TBevelCut::bvLowered),
                      "PnlQuelle", 8, 8, 177, 513);
    LstQuellaufwerk = Named(new controls::TDriveComboBox(PnlQuelle, currentDirectories_),
                            "LstQuellaufwerk", 8, 8, 161, 19);
    LstQuellverzeichnis =
        Named(new controls::TDirectoryListBox(PnlQuelle, kDirectoryItemHeight, listSubdirectories),
              "LstQuellverzeichnis", 8, 32, 161, 153);
    LstQuelldatei =
        Named(new controls::TFileListBox(PnlQuelle, kFileItemHeight,
                                         conversion::PatternOf(conversion::TSourceType::Bitmaps)),
              "LstQuelldatei", 8, 192, 161, 281);
    LstQuelldateityp = Named(new controls::TFilterComboBox(PnlQuelle, TypeFilter()),
                             "LstQuelldateityp", 8, 480, 161, 21);
    LstQuellverzeichnis->SetFileList(LstQuelldatei);
    LstQuellaufwerk->SetDirList(LstQuellverzeichnis);
    LstQuelldateityp->SetFileList(LstQuelldatei);
    LstQuelldateityp->OnChange = [this] { LstQuelldateitypChange(); };
}

void TFrmBatsch::BuildTargetSide(const TSubdirectoryLister& listSubdirectories) {
    PnlZiel = Named(new controls::TPanel(this, TBevelCut::bvNone, TBevelCut::bvLowered), "PnlZiel",
                    376, 8, 177, 193);
    LstZiellaufwerk = Named(new controls::TDriveComboBox(PnlZiel, currentDirectories_),
                            "LstZiellaufwerk", 8, 8, 161, 19);
    LstZielverzeichnis =
        Named(new controls::TDirectoryListBox(PnlZiel, kDirectoryItemHeight, listSubdirectories),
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
    // The window starts in the state the source-type rule gives for "Bitmaps", the type box's
    // first entry: only the BMP button is disabled. It is set here directly because the rule
    // runs only when the user picks a type, and at start nothing has been picked.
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

void TFrmBatsch::NameForAssistiveTools() {
    PnlQuelle->setAccessibleName("Quelle");
    LstQuellaufwerk->setAccessibleName("Quelllaufwerk");
    LstQuellverzeichnis->setAccessibleName("Quellverzeichnis");
    LstQuelldatei->setAccessibleName("Quelldateien");
    LstQuelldateityp->setAccessibleName("Dateityp");
    PnlZiel->setAccessibleName("Ziel");
    LstZiellaufwerk->setAccessibleName("Ziellaufwerk");
    LstZielverzeichnis->setAccessibleName("Zielverzeichnis");
    PnlKonvertieren->setAccessibleName("Konvertieren");
    PnlHilfe->setAccessibleName("Hilfe und Info");
    for (QPushButton* button : {BtnBitmapkonvert, BtnJpegkonvert, BtnPcxkonvert, BtnHilfe, BtnInfo})
        NameAfterCaption(button);
    ImgBatsch->setAccessibleName("Bild");
    ImgBatsch->setAccessibleDescription(
        "Drei farbige Körper vor einem verwirbelten Hintergrund; nur zur Zierde.");
}

void TFrmBatsch::Connect(QPushButton* button, void (TFrmBatsch::*handler)()) {
    controls::ConnectClick(button, [this, handler] { (this->*handler)(); });
}

void TFrmBatsch::FollowDrives(std::function<std::vector<controls::TDrive>()> readDrives) {
    readDrives_ = std::move(readDrives);
    mountWatcher_ = std::make_unique<controls::TMountTableWatcher>([this] {
        // A change during a batch waits for its end: the batch's event loop must not open
        // another folder or an error box of its own meanwhile.
        if (batchesRunning_ > 0)
            drivesChangedDuringBatch_ = true;
        else
            DrivesChanged(readDrives_());
    });
}

void TFrmBatsch::DrivesChanged(std::vector<controls::TDrive> drives) {
    const std::vector<controls::TDrive> before = currentDirectories_->Drives();
    if (drives == before)
        return;
    currentDirectories_->SetDrives(std::move(drives));
    LstQuellaufwerk->DrivesChanged(before);
    LstZiellaufwerk->DrivesChanged(before);
}

void TFrmBatsch::SetSecondaryWindows(TFrmHilfe* hilfe, TFrmInfo* info) {
    frmHilfe_ = hilfe;
    frmInfo_ = info;
    if (frmHilfe_)
        frmHilfe_->SetOwner(this);
    if (frmInfo_)
        frmInfo_->SetOwner(this);
}

void TFrmBatsch::LstQuelldateitypChange() {
    // The button for the format the listed files already have is the disabled one.
    const bool bitmaps =
        SourceTypeAt(LstQuelldateityp->currentIndex()) == conversion::TSourceType::Bitmaps;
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

conversion::TBatchRequest TFrmBatsch::RequestFor(conversion::TConversion conversion) const {
    conversion::TBatchRequest request;
    request.sourceDirectory = LstQuellverzeichnis->Directory();
    request.targetDirectory = LstZielverzeichnis->Directory();
    request.names = TNames(LstQuelldatei->SelectedNames());
    request.conversion = conversion;
    request.sourceType = SourceTypeAt(LstQuelldateityp->currentIndex());
    request.screenDepth = screenDepth_;
    request.memory = processMemory_;
    return request;
}

void TFrmBatsch::RunBatchFor(conversion::TConversion conversion) {
    // One batch at a time. A click can still reach a convert button while one runs: a
    // mnemonic's delayed click fires from a timer inside the batch's event loop. It starts
    // nothing.
    if (batchesRunning_ > 0)
        return;
    // The mark of the last batch's failed file goes with the next batch.
    LstQuelldatei->ClearFailure();
    conversion::TBatchRequest request = RequestFor(conversion);
    // The files are done in list order, so the first selected line not done when the batch
    // fails is the failed one. The list is not read again before the failure has been shown.
    const std::vector<int> selectedRows = LstQuelldatei->SelectedRows();
    std::atomic<std::size_t> filesDone{0};
    request.finished = [&filesDone](std::size_t index) { filesDone.store(index + 1); };
    {
        // A close asked for while the batch runs or while its failure is shown waits for both:
        // the error box runs an event loop of its own, and a close carried out inside it would
        // end the program before the user has read the message.
        const TScopedCount running(batchesRunning_);
        std::exception_ptr failure;
        {
            const controls::TInputBlock inputBlock;
            const controls::TWaitCursor waitCursor;
            failure = RunWhileAnswering([&request] { conversion::RunBatch(request); });
        }
        if (failure) {
            const TScopedCount reporting(failuresShown_);
            const std::string message =
                RunFunnelled([&failure] { std::rethrow_exception(failure); }).value_or("");
            // Beyond the box's text, which stays as it is, the list shows which file it was: its
            // line marked while the box is read, the line shown and focused once it is closed.
            const std::size_t failed = filesDone.load();
            const bool fileFailed = failed < selectedRows.size() && IsFailureOfTheFile(failure);
            if (fileFailed)
                LstQuelldatei->MarkFailed(selectedRows[failed],
                                          QString::fromStdString(ErrorBoxText(message)));
            controls::TApplication::Instance().ShowErrorBox(message);
            if (fileFailed)
                LstQuelldatei->ShowLine(selectedRows[failed]);
        }
    }
    if (closeRequested_ && batchesRunning_ == 0)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    if (drivesChangedDuringBatch_ && batchesRunning_ == 0 && readDrives_) {
        drivesChangedDuringBatch_ = false;
        DrivesChanged(readDrives_());
    }
}

std::exception_ptr TFrmBatsch::RunWhileAnswering(const std::function<void()>& work) {
    std::exception_ptr failure;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Painting and the desktop's requests go on; user input meets the input block and is
    // dropped.
    loop.exec();
    worker.join();
    // Input the window system delivered up to the batch's very end is dropped too, rather than
    // acted on once the block is gone.
    QCoreApplication::processEvents();
    return failure;
}

void TFrmBatsch::FitInto(const QRect& available, const QMargins& frame) {
    ScrollWhereTooLarge(this, available, frame);
    // Centred on the screen, and on it whole, title bar first.
    const QPoint centred =
        available.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2);
    move(PlaceInside(centred, size(), available, frame));
}

void TFrmBatsch::showEvent(QShowEvent* event) {
    if (!shownBefore_) {
        shownBefore_ = true;
        if (const QScreen* shownOn = screen())
            FitInto(shownOn->availableGeometry(), FrameAllowance(this));
    }
    QWidget::showEvent(event);
}

void TFrmBatsch::closeEvent(QCloseEvent* event) {
    // A close asked for during a batch takes effect when the last batch has ended and its
    // failure, if any, has been shown.
    if (batchesRunning_ > 0 || failuresShown_ > 0) {
        closeRequested_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    // Closing the main window ends the program, with the help and info windows.
    QApplication::quit();
}

}  // namespace tessaro::ui
