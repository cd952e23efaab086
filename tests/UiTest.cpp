// The windows driven as a user drives them, on Qt's offscreen platform: the start state, the
// linked controls, the convert buttons over real files, the error box, keys, help and info.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "TestPictures.h"
#include "TestSupport.h"
#include "platform/controls/Application.h"
#include "platform/controls/Drives.h"
#include "platform/system/Exception.h"
#include "ui/Hilfe.h"
#include "ui/Info.h"
#include "ui/Konvert.h"

namespace tessaro::ui {
namespace {

namespace fs = std::filesystem;
using controls::TApplication;
using test::ScratchDir;

QStringList ListedNames(const QListWidget& list) {
    QStringList names;
    for (int i = 0; i < list.count(); ++i)
        names << list.item(i)->text();
    return names;
}

class MainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"b.bmp", "A.bmp"})
            test::WriteBytes(source_ / name,
                             test::EncodeBmp(test::MakeTestPicture(12, 9, 24, 1), 24));
        fs::copy_file(test::CorpusDir() / "jpeg/pillow/hopper.jpg", source_ / "foto.jpg");
        test::WriteBytes(source_ / "kaputt.jpg",
                         {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        fs::create_directory(source_ / "Unterordner");
        fs::current_path(source_.Path());
        TApplication::Instance().SetTitle("Tessaro");
        TApplication::Instance().SetErrorBoxHandler(
            [this](const QString& text, const QString& caption) {
                boxes_ << caption + ": " + text;
                cursorDuringBox_ = QApplication::overrideCursor() != nullptr;
            });
        window_ = std::make_unique<TFrmBatsch>(
            std::vector<controls::TDrive>{{"/", controls::TDriveType::dtFixed, "/: []"}});
        window_->SetSecondaryWindows(&hilfe_, &info_);
        window_->show();
        window_->LstZielverzeichnis->SetDirectory(target_.Path());
    }
    void TearDown() override {
        window_.reset();
        TApplication::Instance().SetErrorBoxHandler(nullptr);
        fs::current_path("/");
    }
    void SelectAll() {
        for (int i = 0; i < window_->LstQuelldatei->count(); ++i)
            window_->LstQuelldatei->item(i)->setSelected(true);
    }
    void Select(const QString& name) {
        for (auto* item : window_->LstQuelldatei->findItems(name, Qt::MatchExactly))
            item->setSelected(true);
    }
    std::vector<std::string> Targets() const { return test::FileNames(target_.Path()); }

    ScratchDir source_, target_;
    TFrmHilfe hilfe_;
    TFrmInfo info_;
    std::unique_ptr<TFrmBatsch> window_;
    QStringList boxes_;
    bool cursorDuringBox_ = true;
};

TEST_F(MainWindow, StartsWithBitmapsListedAndTheBmpButtonDisabled) {
    EXPECT_EQ(window_->windowTitle(), "Tessaro");
    EXPECT_EQ(window_->size(), QSize(561, 529));
    EXPECT_EQ(window_->LstQuelldateityp->currentText(), "Bitmaps");
    EXPECT_EQ(ListedNames(*window_->LstQuelldatei), (QStringList{"A.bmp", "b.bmp"}));
    EXPECT_FALSE(window_->BtnBitmapkonvert->isEnabled());
    EXPECT_TRUE(window_->BtnJpegkonvert->isEnabled());
    EXPECT_TRUE(window_->BtnPcxkonvert->isEnabled());
    EXPECT_EQ(window_->LstQuellverzeichnis->Directory(), source_.Path());
}

TEST_F(MainWindow, TheTypeBoxSwitchesListAndButtonsBothWays) {
    window_->LstQuelldateityp->Pick(1);
    EXPECT_EQ(ListedNames(*window_->LstQuelldatei), (QStringList{"foto.jpg", "kaputt.jpg"}));
    EXPECT_TRUE(window_->BtnBitmapkonvert->isEnabled());
    EXPECT_FALSE(window_->BtnJpegkonvert->isEnabled());
    EXPECT_TRUE(window_->BtnPcxkonvert->isEnabled());
    window_->LstQuelldateityp->Pick(0);
    EXPECT_EQ(ListedNames(*window_->LstQuelldatei), (QStringList{"A.bmp", "b.bmp"}));
    EXPECT_FALSE(window_->BtnBitmapkonvert->isEnabled());
    EXPECT_TRUE(window_->BtnJpegkonvert->isEnabled());
}

TEST_F(MainWindow, AFolderOrTypeChangeDropsTheSelection) {
    SelectAll();
    window_->LstQuellverzeichnis->SetDirectory(source_.Path() / "Unterordner");
    EXPECT_EQ(window_->LstQuelldatei->count(), 0);
    EXPECT_EQ(fs::current_path(), source_.Path() / "Unterordner");
    window_->LstQuellverzeichnis->SetDirectory(source_.Path());
    EXPECT_TRUE(window_->LstQuelldatei->selectedItems().isEmpty());
    SelectAll();
    window_->LstQuelldateityp->Pick(1);
    window_->LstQuelldateityp->Pick(0);
    EXPECT_TRUE(window_->LstQuelldatei->selectedItems().isEmpty());
}

TEST_F(MainWindow, ConvertButtonsWriteTheSelectedFilesIntoTheTarget) {
    QTest::mouseClick(window_->BtnJpegkonvert, Qt::LeftButton);
    EXPECT_TRUE(Targets().empty()) << "nothing selected, nothing written";
    Select("b.bmp");
    QTest::mouseClick(window_->BtnJpegkonvert, Qt::LeftButton);
    QTest::mouseClick(window_->BtnPcxkonvert, Qt::LeftButton);
    window_->LstQuelldateityp->Pick(1);
    Select("foto.jpg");
    QTest::mouseClick(window_->BtnBitmapkonvert, Qt::LeftButton);
    EXPECT_EQ(Targets(), (std::vector<std::string>{"b.jpg", "b.pcx", "foto.bmp"}));
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join("; ").toStdString();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindow, AFailureShowsTheErrorBoxWithTheCursorRestored) {
    window_->LstQuelldateityp->Pick(1);
    SelectAll();
    QTest::mouseClick(window_->BtnBitmapkonvert, Qt::LeftButton);
    // foto.jpg comes first and is written; kaputt.jpg fails.
    EXPECT_EQ(boxes_, QStringList{"Tessaro: JPEG-Fehler #52."});
    EXPECT_FALSE(cursorDuringBox_);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Targets(), std::vector<std::string>{"foto.bmp"});
}

// While a batch runs the event loop goes on (so the windows repaint and answer the desktop)
// under the wait cursor.
TEST_F(MainWindow, TheWindowsKeepAnsweringUnderTheWaitCursorDuringABatch) {
    test::WriteBytes(source_ / "c.bmp",
                     test::EncodeBmp(test::MakeTestPicture(3000, 2500, 24, 2), 24));
    window_->LstQuellverzeichnis->SetDirectory(source_.Path() / "Unterordner");
    window_->LstQuellverzeichnis->SetDirectory(source_.Path());
    Select("c.bmp");
    int ticksDuringBatch = 0;
    bool waitCursorShown = false;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!window_->BatchRunning())
            return;
        ++ticksDuringBatch;
        const QCursor* cursor = QApplication::overrideCursor();
        waitCursorShown = waitCursorShown || (cursor && cursor->shape() == Qt::WaitCursor);
    });
    ticker.start();
    QTest::mouseClick(window_->BtnJpegkonvert, Qt::LeftButton);
    EXPECT_GT(ticksDuringBatch, 0);
    EXPECT_TRUE(waitCursorShown);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Targets(), std::vector<std::string>{"c.jpg"});
}

TEST_F(MainWindow, AltLetterClicksOnlyEnabledButtons) {
    Select("A.bmp");
    QApplication::setActiveWindow(window_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    // A mnemonic presses the button visibly first; the click follows a moment later. Both
    // presses wait equally long, so had Alt+B clicked, its bitmap would be there before the
    // JPEG file. QTest::qWaitFor is the wait behind QTRY_VERIFY, whose failure GoogleTest would
    // not see.
    QTest::keyClick(window_.get(), Qt::Key_B, Qt::AltModifier);
    QTest::keyClick(window_.get(), Qt::Key_J, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Targets().empty(); }));
    EXPECT_EQ(Targets(), std::vector<std::string>{"A.jpg"}) << "Alt+B clicked while disabled";
}

TEST_F(MainWindow, ADirectoryThatCannotBeEnteredKeepsTheBoxes) {
    const QStringList before = ListedNames(*window_->LstQuellverzeichnis);
    try {
        window_->LstQuellverzeichnis->SetDirectory(source_.Path() / "weg");
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "Datei nicht gefunden");
    }
    EXPECT_EQ(ListedNames(*window_->LstQuellverzeichnis), before);
    EXPECT_EQ(ListedNames(*window_->LstQuelldatei), (QStringList{"A.bmp", "b.bmp"}));
}

TEST_F(MainWindow, TheDirectoryBoxOpensOnDoubleClickOrEnterOnly) {
    auto* box = window_->LstQuellverzeichnis;
    const auto rows = box->findItems("Unterordner", Qt::MatchExactly);
    ASSERT_EQ(rows.size(), 1);
    const QRect line = box->visualItemRect(rows.front());
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, line.center());
    EXPECT_EQ(box->Directory(), source_.Path()) << "a single click only highlights";
    QTest::mouseDClick(box->viewport(), Qt::LeftButton, {}, line.center());
    EXPECT_EQ(box->Directory(), source_.Path() / "Unterordner");
    // The line above the current one is the parent; Enter opens it.
    box->setCurrentRow(box->currentRow() - 1);
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(box->Directory(), source_.Path());
}

TEST_F(MainWindow, HelpOpensBesideTheMainWindowWhichStaysUsable) {
    QTest::mouseClick(window_->BtnHilfe, Qt::LeftButton);
    EXPECT_TRUE(hilfe_.isVisible());
    EXPECT_EQ(hilfe_.focusWidget(), hilfe_.EdtHilfe) << "focus starts in the text";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(hilfe_.windowTitle(), "Hilfe");
    EXPECT_EQ(hilfe_.size(), QSize(433, 385));
    // A batch runs while help is open.
    Select("A.bmp");
    QTest::mouseClick(window_->BtnPcxkonvert, Qt::LeftButton);
    EXPECT_EQ(Targets(), std::vector<std::string>{"A.pcx"});

    // Escape does not close it; its button hides it, and it comes back scrolled as it was.
    QTest::keyClick(hilfe_.EdtHilfe, Qt::Key_Escape);
    QTest::keyClick(&hilfe_, Qt::Key_Escape);
    EXPECT_TRUE(hilfe_.isVisible());
    QFont big = hilfe_.EdtHilfe->font();
    big.setPixelSize(40);
    hilfe_.EdtHilfe->setFont(big);
    QApplication::processEvents();
    QScrollBar* scroll = hilfe_.EdtHilfe->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 3);
    scroll->setValue(3);
    QTest::mouseClick(hilfe_.BtnSchliesen, Qt::LeftButton);
    EXPECT_FALSE(hilfe_.isVisible());
    const QPoint place = hilfe_.pos();
    QTest::mouseClick(window_->BtnHilfe, Qt::LeftButton);
    EXPECT_TRUE(hilfe_.isVisible());
    EXPECT_EQ(scroll->value(), 3);
    EXPECT_EQ(hilfe_.pos(), place);
}

TEST(HelpWindow, HoldsTheTwelveLinesOfHelpText) {
    TFrmHilfe hilfe;
    const QString shown = hilfe.EdtHilfe->toPlainText();
    EXPECT_EQ(shown, TFrmHilfe::HelpText());
    EXPECT_TRUE(hilfe.EdtHilfe->isReadOnly());
    EXPECT_EQ(shown.split('\n').size(), 12);
}

TEST_F(MainWindow, InfoIsModalIgnoresEscapeAndClosesWithEnter) {
    bool modal = false, visibleAfterEscape = false, focusOnClose = false;
    QTimer::singleShot(0, [&] {
        modal = QApplication::activeModalWidget() == &info_;
        QTest::keyClick(&info_, Qt::Key_Escape);
        visibleAfterEscape = info_.isVisible();
        QWidget* focus = info_.focusWidget();
        focusOnClose = focus == info_.BtnSchliesen;
        if (focus)
            QTest::keyClick(focus, Qt::Key_Return);
    });
    QTimer::singleShot(2000, [&] { info_.hide(); });  // never hang the suite
    QTest::mouseClick(window_->BtnInfo, Qt::LeftButton);
    EXPECT_TRUE(modal);
    EXPECT_TRUE(visibleAfterEscape);
    EXPECT_TRUE(focusOnClose);
    EXPECT_FALSE(info_.isVisible());
    EXPECT_EQ(info_.result(), QDialog::Rejected);
    EXPECT_EQ(info_.LblProgramm->text(), "Tessaro 2");
}

// The glyph's halves: enabled on the left, disabled on the right with white and gray in the
// highlight and shadow colours; the bottom-left pixel's colour (olive) is transparent in both.
TEST(BitBtn, DrawsTheGlyphHalvesWithTheirColoursAndTransparency) {
    QImage glyph(4, 2, QImage::Format_RGB32);
    const QRgb olive = qRgb(128, 128, 0), white = qRgb(255, 255, 255), gray = qRgb(128, 128, 128);
    glyph.setPixel(0, 0, white), glyph.setPixel(1, 0, gray), glyph.setPixel(0, 1, olive),
        glyph.setPixel(1, 1, qRgb(0, 255, 0));
    glyph.setPixel(2, 0, white), glyph.setPixel(3, 0, gray), glyph.setPixel(2, 1, olive),
        glyph.setPixel(3, 1, qRgb(0, 0, 0));
    controls::TBitBtn button(nullptr, "&Probe", glyph, controls::TButtonLayout::blGlyphLeft);
    const QImage enabled = button.EnabledPicture().toImage(),
                 disabled = button.DisabledPicture().toImage();
    ASSERT_EQ(enabled.size(), QSize(2, 2));
    EXPECT_EQ(enabled.pixel(0, 0), white);
    EXPECT_EQ(enabled.pixel(1, 0), gray);
    EXPECT_EQ(qAlpha(enabled.pixel(0, 1)), 0);
    EXPECT_EQ(enabled.pixel(1, 1), qRgb(0, 255, 0));
    EXPECT_EQ(disabled.pixel(0, 0),
              button.palette().color(QPalette::Disabled, QPalette::Light).rgb());
    EXPECT_EQ(disabled.pixel(1, 0),
              button.palette().color(QPalette::Disabled, QPalette::Dark).rgb());
    EXPECT_EQ(qAlpha(disabled.pixel(0, 1)), 0);
    EXPECT_EQ(disabled.pixel(1, 1), qRgb(0, 0, 0));
    EXPECT_EQ(button.shortcut(), QKeySequence(Qt::ALT | Qt::Key_P));
}

TEST(Drives, ListTheRootAndWhatAUserWouldPick) {
    std::istringstream mounts(
        "proc /proc proc rw 0 0\n"
        "/dev/vda1 / ext4 rw 0 0\n"
        "sysfs /sys sysfs rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "/dev/vdb1 /Daten ext4 rw 0 0\n"
        "server:/export/Bilder /mnt/netz nfs4 rw 0 0\n"
        "/dev/sdc1 /media/user/USB\\040STICK vfat rw 0 0\n"
        "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
        "overlay /var/lib/docker/x overlay rw 0 0\n"
        "tmpfs /tmp tmpfs rw 0 0\n");
    const auto drives =
        controls::ParseDrives(mounts, {{"/dev/vdb1", "ARCHIV"}, {"/dev/sr0", "Fotos 2026"}});
    std::vector<std::string> texts;
    for (const auto& drive : drives)
        texts.push_back(drive.text);
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "/: []", "/Daten: [archiv]", "/media/cdrom: [fotos 2026]",
                  "/media/user/USB STICK:", "/mnt/netz: server:/export/bilder", "/tmp: []"}));
    EXPECT_EQ(drives[3].type, controls::TDriveType::dtRemovable);
    EXPECT_EQ(drives[4].type, controls::TDriveType::dtNetwork);
    EXPECT_EQ(drives[2].type, controls::TDriveType::dtCDROM);
    EXPECT_EQ(controls::DriveIndexOf(drives, "/Daten/Urlaub"), 1u);
    EXPECT_EQ(controls::DriveIndexOf(drives, "/Datenbank"), 0u);
}

}  // namespace
}  // namespace tessaro::ui

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
