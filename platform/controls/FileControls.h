#pragma once

// The linked file-choice controls: drive box, directory box, file list and type box. Choosing a
// drive moves its directory box; the source directory box feeds the file list; the type box
// sets the file list's pattern and then reports the change.

#include <QComboBox>
#include <QListWidget>
#include <QStyleOptionViewItem>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/controls/Drives.h"
#include "platform/system/DirectoryListing.h"

namespace tessaro::controls {

class TFileListBox;

// A list of lines whose moves assistive tools hear: focus and selection events name the line
// under the cursor (Qt's list would name it by an index the program's own interfaces do not
// know), and leaving the list tells them its line is no longer focused.
class TLineList : public QListWidget {
  public:
    using QListWidget::QListWidget;

  protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Without the focus, the lines are drawn in the palette's inactive selection colour, as
    // the desktop's list views do, so keyboard users see which list has it.
    void initViewItemOption(QStyleOptionViewItem* option) const override;
    // A line cut at the list's edge shows whole in a tooltip.
    bool viewportEvent(QEvent* event) override;

  private:
    // The focused selection's palette, worked out once for the palette it came from rather
    // than for every line painted: finding it tries hundreds of colours.
    mutable std::optional<QPalette> focusedFrom_;
    mutable QPalette focused_;
};

// The palette a list without the focus draws its selected lines in: the inactive group's
// selection colours, or where a palette gives them (nearly) the active group's own, a
// selection colour halfway to the base with the more legible of the two text colours on it.
QPalette UnfocusedSelectionPalette(const QPalette& palette);

// The contrast ratio of two colours as WCAG defines it, from 1 (alike) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

// The current directory as a path tree: the root on the first line, each further component on
// its own line 4 pixels further in, the current directory with its open-folder picture, then
// its subdirectories one level deeper. A click only moves the highlight; a double click or
// Enter opens the line. The process's working directory never follows it, so the box holds
// no file system busy.
class TDirectoryListBox : public TLineList {
  public:
    // `listSubdirectories` reads a directory's subdirectories; tests give one that fails.
    TDirectoryListBox(QWidget* parent, int itemHeight,
                      TSubdirectoryLister listSubdirectories = ListSubdirectories);

    const std::filesystem::path& Directory() const { return directory_; }
    // Moves to `requested`. EInOutError when it cannot be entered; then nothing changes.
    void SetDirectory(const std::filesystem::path& requested);
    // The file list that follows every change of directory.
    void SetFileList(TFileListBox* fileList) { fileList_ = fileList; }
    // Called after every change of directory.
    std::function<void()> OnChange;

    static constexpr int kIndent = 4;

    // The line of the current directory: the root is line 0, each path component one more.
    int DirectoryRow() const { return directoryRow_; }
    // Opens a line as a double click or Enter does; a directory that cannot be entered is
    // reported in the error box.
    void OpenLine(int row);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    // Puts the path tree of directory_ and its subdirectories into the box.
    void FillLines();
    // The directory a line stands for.
    std::filesystem::path LinePath(int row) const;

    TSubdirectoryLister listSubdirectories_;
    std::filesystem::path directory_;
    int directoryRow_ = -1;
    // The names of the current directory's subdirectories, one a line below it.
    std::vector<std::filesystem::path> subdirectories_;
    TFileListBox* fileList_ = nullptr;
};

// The files of a directory that match the pattern, in collation order, with extended
// selection. Read whenever a directory is entered (the same one again included) and when the
// pattern really changes; every reading clears the selection. Names are shown decoded and kept
// as the file system's bytes.
class TFileListBox : public TLineList {
  public:
    TFileListBox(QWidget* parent, int itemHeight, std::string mask);

    void SetDirectory(const std::filesystem::path& directory);
    void SetMask(const std::string& mask);
    const std::string& Mask() const { return mask_; }
    // The selected names in list order.
    std::vector<std::filesystem::path> SelectedNames() const;
    // Adds the lines of `names` to the selection and shows the first of them; returns the
    // names the list does not hold.
    std::vector<std::filesystem::path> Select(const std::vector<std::filesystem::path>& names);
    // The lines of SelectedNames(), in the same order.
    std::vector<int> SelectedRows() const;
    // Scrolls `row` to the middle of the view and puts the focus line on it, with the keyboard
    // focus, so that a screen reader names it; the selection stays as it is.
    void ShowLine(int row);
    // Marks the line a batch failed on with the error icon and `failure` (the error box's
    // text) as its description, until the list is read again; the selection stays as it is.
    void MarkFailed(int row, const QString& failure);
    // Takes the mark away, as the next batch does.
    void ClearFailure();
    // The marked line, or -1; and the failure it is marked with.
    int FailedRow() const { return failedRow_; }
    const QString& Failure() const { return failure_; }

  private:
    void Read();

    int failedRow_ = -1;
    QString failure_;
    std::filesystem::path directory_;
    std::string mask_;
    std::vector<std::filesystem::path> names_;
};

// A list of patterns by name, given as "name|pattern|name|pattern". When the user picks an
// entry, the file list's pattern is set first and then OnChange is called, also when reading
// the list failed, so whatever follows the box always matches the entry it shows.
class TFilterComboBox : public QComboBox {
    // Its own type name, so the program's accessibility factory comes before Qt's for combo
    // boxes.
    Q_OBJECT

  public:
    TFilterComboBox(QWidget* parent, const QString& filter);

    void SetFileList(TFileListBox* fileList) { fileList_ = fileList; }
    std::string Mask() const;
    // Picks an entry as the user would.
    void Pick(int index);
    std::function<void()> OnChange;

  private:
    std::vector<std::string> masks_;
    TFileListBox* fileList_ = nullptr;
};

// One line per drive with a picture of its kind; choosing one moves the linked directory box
// to the drive's current directory, which the boxes sharing `currentDirectories` keep together.
class TDriveComboBox : public QComboBox {
    Q_OBJECT  // as TFilterComboBox

        public
        : TDriveComboBox(QWidget* parent, std::shared_ptr<TCurrentDirectories> currentDirectories);

    void SetDirList(TDirectoryListBox* dirList);
    // Selects the drive that holds `directory`, without moving the directory box.
    void ShowDriveOf(const std::filesystem::path& directory);
    // Chooses a drive as the user would.
    void Pick(int index);
    // Lists the drives anew after the shared drives changed from `before`: a new one appears
    // in its place; a directory box that showed a removed drive moves to the nearest folder
    // that still exists outside it, and one that shows a folder a new drive now covers reads
    // it again.
    void DrivesChanged(const std::vector<TDrive>& before);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void AddDriveLines();
    // The drive lines too long for the box carry their whole text as a tooltip, as does the box
    // while it shows one of them.
    void MarkCutLines();

    std::shared_ptr<TCurrentDirectories> currentDirectories_;
    TDirectoryListBox* dirList_ = nullptr;
};

}  // namespace tessaro::controls
