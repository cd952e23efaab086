#pragma once

// The main window: the source side (drive, directory, files, type), the target side (drive,
// directory), the three convert buttons, help and info, and the decorative picture.

#include <QWidget>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "conversion/BatchRun.h"
#include "platform/controls/Application.h"
#include "platform/controls/BitBtn.h"
#include "platform/controls/FileControls.h"
#include "platform/controls/MountWatch.h"
#include "platform/controls/Panels.h"
#include "platform/system/DirectoryListing.h"

namespace tessaro::ui {

class TFrmHilfe;
class TFrmInfo;

// Why a file handed to the program was not selected.
enum class TLeftOutReason : std::uint8_t {
    // Neither the file system nor the file list has it.
    Missing,
    // It lies in another folder than the file that chose the source folder.
    OtherFolder,
    // Its type is another than that file's, or none the type box lists.
    OtherType,
    // The folder of the file that would have chosen the source folder cannot be shown.
    UnreadableFolder,
};

// A file handed to the program and not selected, as it was named, made absolute.
struct TLeftOut {
    std::filesystem::path path;
    TLeftOutReason reason;
    bool operator==(const TLeftOut&) const = default;
};

class TFrmBatsch : public QWidget {
  public:
    // `drives` are what both drive boxes list; both directory boxes start at the working
    // directory, or at the nearest enclosing one that `listSubdirectories` can read.
    explicit TFrmBatsch(std::vector<controls::TDrive> drives,
                        const TSubdirectoryLister& listSubdirectories = ListSubdirectories);

    void SetSecondaryWindows(TFrmHilfe* hilfe, TFrmInfo* info);
    // From now on both drive boxes follow the mount table: `readDrives` is read again whenever
    // a file system is mounted or unmounted.
    void FollowDrives(std::function<std::vector<controls::TDrive>()> readDrives);
    // The drives as they are now, after a change of the mount table.
    void DrivesChanged(std::vector<controls::TDrive> drives);
    // What JPEG sources decode to, as the screen at start-up asks.
    void SetScreenDepth(conversion::TScreenDepth depth) { screenDepth_ = depth; }
    // The memory every batch shares, as main() set its limit; without it, each batch holds one
    // of the default limit.
    void SetProcessMemory(TProcessMemory* memory) { processMemory_ = memory; }

    // Files handed to the program (its command line, a drop from a file manager): the first
    // of them that can be selected (an existing file of a type the type box lists) moves the
    // source side to its folder and the type box to its type, and exactly the named files of
    // that folder and type are selected. Nothing is converted. The names left out are said
    // once on standard error, each with its reason, in the order they were handed over.
    // Returns them.
    std::vector<TLeftOut> HandOverFiles(const std::vector<std::filesystem::path>& files);

    // Says the handed-over names that were left out in one box, once, after the window has
    // been shown: a file manager's user sees no standard error. Nothing when none were.
    void SayLeftOut(const std::vector<TLeftOut>& leftOut);
    // The box's text: the names one a line, each with its reason, a long list cut with "…".
    static QString LeftOutText(const std::vector<TLeftOut>& leftOut);

    // Event handlers.
    void LstQuelldateitypChange();
    void BtnBitmapkonvertClick();
    void BtnJpegkonvertClick();
    void BtnPcxkonvertClick();
    void BtnHilfeClick();
    void BtnInfoClick();

    // Whether a batch is running right now; the error box of a failed batch counts, since
    // the batch has not ended for the user before its message has been read.
    bool BatchRunning() const { return batchesRunning_ > 0; }

    controls::TPanel* PnlQuelle = nullptr;
    controls::TDriveComboBox* LstQuellaufwerk = nullptr;
    controls::TDirectoryListBox* LstQuellverzeichnis = nullptr;
    controls::TFileListBox* LstQuelldatei = nullptr;
    controls::TFilterComboBox* LstQuelldateityp = nullptr;
    controls::TPanel* PnlZiel = nullptr;
    controls::TDriveComboBox* LstZiellaufwerk = nullptr;
    controls::TDirectoryListBox* LstZielverzeichnis = nullptr;
    controls::TPanel* PnlKonvertieren = nullptr;
    controls::TBitBtn* BtnBitmapkonvert = nullptr;
    controls::TBevel* BvlSep01 = nullptr;
    controls::TBitBtn* BtnJpegkonvert = nullptr;
    controls::TBevel* BvlSep02 = nullptr;
    controls::TBitBtn* BtnPcxkonvert = nullptr;
    controls::TImage* ImgBatsch = nullptr;
    controls::TPanel* PnlHilfe = nullptr;
    controls::TBitBtn* BtnHilfe = nullptr;
    controls::TBevel* BvlSep03 = nullptr;
    controls::TBitBtn* BtnInfo = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Drops of files and folders from a file manager: on the source side files are handed
    // over and a folder is shown; on the target side a folder (or a file's folder) becomes
    // the target. Refused during a batch and anywhere else in the window.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void BuildSourceSide(const TSubdirectoryLister& listSubdirectories);
    void BuildTargetSide(const TSubdirectoryLister& listSubdirectories);
    void BuildConvertButtons();
    void BuildHelpButtons();
    void NameForAssistiveTools();
    void EnterStartDirectory(const TSubdirectoryLister& listSubdirectories);
    // Fits the window into `available`, a screen's available area, with a frame of `frame`:
    // where window and frame fit, the window keeps its size and layout and is centred; where
    // not, its controls scroll inside a window as large as fits, placed with its title bar on
    // the screen. Done when the window is first shown.
    void FitInto(const QRect& available, const QMargins& frame);
    // The side of the window a drop at `position` lands on, or nullptr.
    controls::TPanel* DropSideAt(const QPoint& position) const;
    // Shows `path` in `box`: a folder itself, a file's folder.
    static void ShowFolderOf(controls::TDirectoryListBox* box, const std::filesystem::path& path);
    void Connect(QPushButton* button, void (TFrmBatsch::*handler)());
    conversion::TBatchRequest RequestFor(conversion::TConversion conversion) const;
    void RunBatchFor(conversion::TConversion conversion);
    // Runs `work` on a worker thread while the windows go on painting and answering the
    // desktop, and returns its exception, if any.
    static std::exception_ptr RunWhileAnswering(const std::function<void()>& work);

    std::shared_ptr<controls::TCurrentDirectories> currentDirectories_;
    std::function<std::vector<controls::TDrive>()> readDrives_;
    std::unique_ptr<controls::TMountTableWatcher> mountWatcher_;
    bool drivesChangedDuringBatch_ = false;
    conversion::TScreenDepth screenDepth_ = conversion::TScreenDepth::TrueColour;
    TProcessMemory* processMemory_ = nullptr;
    TFrmHilfe* frmHilfe_ = nullptr;
    TFrmInfo* frmInfo_ = nullptr;
    bool shownBefore_ = false;
    // Batches running now; a counter, so a close waits for the last one to end.
    int batchesRunning_ = 0;
    // Error boxes of failed batches open now.
    int failuresShown_ = 0;
    bool closeRequested_ = false;
};

}  // namespace tessaro::ui
