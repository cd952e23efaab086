#pragma once

// The linked file-choice controls: drive box, directory box, file list and type box. Choosing a
// drive moves its directory box; the source directory box feeds the file list; the type box
// sets the file list's pattern and then reports the change.

#include <QComboBox>
#include <QListWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "conversion/BatchRun.h"
#include "platform/controls/Drives.h"

namespace tessaro::controls {

class TFileListBox;

// The current directory as a path tree: the root on the first line, each further component on
// its own line 4 pixels further in, the current directory with its open-folder picture, then
// its subdirectories one level deeper. A click only moves the highlight; a double click or
// Enter opens the line. Every change also becomes the process's working directory.
class TDirectoryListBox : public QListWidget {
  public:
    TDirectoryListBox(QWidget* parent, int itemHeight);

    const std::filesystem::path& Directory() const { return directory_; }
    // Moves to `directory`. EInOutError when it cannot be entered; then nothing changes.
    void SetDirectory(const std::filesystem::path& directory);
    // The file list that follows every change of directory.
    void SetFileList(TFileListBox* fileList) { fileList_ = fileList; }
    // Called after every change of directory.
    std::function<void()> OnChange;

    static constexpr int kIndent = 4;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void OpenLine(int row);

    std::filesystem::path directory_;
    std::vector<std::filesystem::path> linePaths_;
    TFileListBox* fileList_ = nullptr;
};

// The files of a directory that match the pattern, sorted ignoring case, with extended
// selection. Read again only when the directory or the pattern really changes; every reading
// clears the selection. Names are shown decoded and kept as the file system's bytes.
class TFileListBox : public QListWidget {
  public:
    TFileListBox(QWidget* parent, int itemHeight, std::string mask);

    void SetDirectory(const std::filesystem::path& directory);
    void SetMask(const std::string& mask);
    const std::string& Mask() const { return mask_; }
    // The entries in list order with their selection.
    std::vector<conversion::TFileEntry> Entries() const;

  private:
    void Read();

    std::filesystem::path directory_;
    std::string mask_;
    std::vector<std::filesystem::path> names_;
};

// A list of patterns by name, given as "name|pattern|name|pattern". When the user picks an
// entry, the file list's pattern is set first and then OnChange is called.
class TFilterComboBox : public QComboBox {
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
// to the directory last visited on that drive (at first its mount point).
class TDriveComboBox : public QComboBox {
  public:
    TDriveComboBox(QWidget* parent, std::vector<TDrive> drives);

    void SetDirList(TDirectoryListBox* dirList);
    // Selects the drive that holds `directory`, without moving the directory box.
    void ShowDriveOf(const std::filesystem::path& directory);
    // Chooses a drive as the user would.
    void Pick(int index);

  private:
    std::vector<TDrive> drives_;
    std::map<std::filesystem::path, std::filesystem::path> lastDirectory_;
    TDirectoryListBox* dirList_ = nullptr;
};

}  // namespace tessaro::controls
