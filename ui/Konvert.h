#pragma once

// The main window: the source side (drive, directory, files, type), the target side (drive,
// directory), the three convert buttons, help and info, and the decorative picture.

#include <QWidget>
#include <functional>

#include "conversion/BatchRun.h"
#include "platform/controls/Application.h"
#include "platform/controls/BitBtn.h"
#include "platform/controls/FileControls.h"
#include "platform/controls/Panels.h"
#include "platform/graphics/Bitmap.h"

namespace tessaro::ui {

class TFrmHilfe;
class TFrmInfo;

class TFrmBatsch : public QWidget {
  public:
    // `drives` are what both drive boxes list; both directory boxes start at the working
    // directory.
    explicit TFrmBatsch(std::vector<controls::TDrive> drives);

    void SetSecondaryWindows(TFrmHilfe* hilfe, TFrmInfo* info);

    // Event handlers.
    void LstQuelldateitypChange();
    void BtnBitmapkonvertClick();
    void BtnJpegkonvertClick();
    void BtnPcxkonvertClick();
    void BtnHilfeClick();
    void BtnInfoClick();

    // The gray level 0..15 of a colour, as the black-and-white reduction uses it.
    int Grauwert(TColor color) const;

    // Whether a batch is running right now.
    bool BatchRunning() const { return batchRunning_; }

    controls::TPanel* PnlQuelle;
    controls::TDriveComboBox* LstQuellaufwerk;
    controls::TDirectoryListBox* LstQuellverzeichnis;
    controls::TFileListBox* LstQuelldatei;
    controls::TFilterComboBox* LstQuelldateityp;
    controls::TPanel* PnlZiel;
    controls::TDriveComboBox* LstZiellaufwerk;
    controls::TDirectoryListBox* LstZielverzeichnis;
    controls::TPanel* PnlKonvertieren;
    controls::TBitBtn* BtnBitmapkonvert;
    controls::TBevel* BvlSep01;
    controls::TBitBtn* BtnJpegkonvert;
    controls::TBevel* BvlSep02;
    controls::TBitBtn* BtnPcxkonvert;
    controls::TImage* ImgBatsch;
    controls::TPanel* PnlHilfe;
    controls::TBitBtn* BtnHilfe;
    controls::TBevel* BvlSep03;
    controls::TBitBtn* BtnInfo;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildSourceSide(const std::vector<controls::TDrive>& drives);
    void BuildTargetSide(const std::vector<controls::TDrive>& drives);
    void BuildConvertButtons();
    void BuildHelpButtons();
    void Connect(QPushButton* button, void (TFrmBatsch::*handler)());
    void RunBatchFor(conversion::TConversion conversion);
    // Runs `work` on a worker thread while the windows go on painting and answering the
    // desktop; user input waits until the work is done. Its exception comes out here.
    void RunWhileAnswering(const std::function<void()>& work);

    TFrmHilfe* frmHilfe_ = nullptr;
    TFrmInfo* frmInfo_ = nullptr;
    bool shownBefore_ = false;
    bool batchRunning_ = false;
    bool closeRequested_ = false;
};

}  // namespace tessaro::ui
