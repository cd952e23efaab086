// The windows driven as a user drives them, on Qt's offscreen platform: the start state, the
// linked controls, the convert buttons over real files, the error box, keys, help and info.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "TestPictures.h"
#include "TestSupport.h"
#include "platform/controls/Application.h"
#include "platform/controls/Drives.h"
#include "platform/controls/MountWatch.h"
#include "platform/system/DirectoryListing.h"
#include "platform/system/Exception.h"
#include "ui/Hilfe.h"
#include "ui/Info.h"
#include "ui/Konvert.h"

namespace tessaro::ui {
namespace {

namespace fs = std::filesystem;
using controls::TApplication;
using test::TScratchDir;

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
        TApplication::Instance().SetErrorBoxPresenter(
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
        TApplication::Instance().SetErrorBoxPresenter(nullptr);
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

    TScratchDir source_, target_;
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
    // The working directory stays where the program started: following the box would hold the
    // file system it shows busy.
    EXPECT_EQ(fs::current_path(), source_.Path());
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

// After the error box of a failed batch the file list shows the failed file: scrolled into
// view, its focus line there and the keyboard focus in the list, the selection untouched. A
// failure of the target folder is no file's, and nothing moves.
TEST_F(MainWindow, AFailedBatchShowsItsFileAfterTheErrorBox) {
    struct TCase {
        const char* what;
        std::function<void(const fs::path& source, const fs::path& target)> spoil;
        int failedRow;  // -1: no file's failure
    };
    const TCase cases[] = {
        {"an empty file at place 40",
         [](const fs::path& source, const fs::path&) {
             test::WriteBytes(source / "bild040.jpg", {});
         },
         40},
        {"the target folder removed",
         [](const fs::path&, const fs::path& target) { fs::remove_all(target); }, -1},
    };
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(target_.Path());
        for (int i = 0; i < 60; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "bild%03d.jpg", i);
            fs::copy_file(source_ / "foto.jpg", source_ / name,
                          fs::copy_options::overwrite_existing);
        }
        c.spoil(source_.Path(), target_.Path());
        window_->LstQuellverzeichnis->SetDirectory(source_.Path());
        window_->LstQuelldateityp->Pick(1);
        window_->LstQuellverzeichnis->SetDirectory(source_.Path());
        SelectAll();
        auto* list = window_->LstQuelldatei;
        list->scrollToTop();
        const int rowBefore = list->currentRow();
        const std::vector<int> selectedBefore = list->SelectedRows();
        int rowDuringBox = -2;
        boxes_.clear();
        TApplication::Instance().SetErrorBoxPresenter(
            [&](const QString& text, const QString& caption) {
                boxes_ << caption + ": " + text;
                rowDuringBox = list->currentRow();
            });
        window_->BtnBitmapkonvert->setFocus();
        QTest::keyClick(window_->BtnBitmapkonvert, Qt::Key_Return);
        ASSERT_EQ(boxes_.size(), 1);
        EXPECT_EQ(rowDuringBox, rowBefore) << "the list moves after the box";
        EXPECT_EQ(list->SelectedRows(), selectedBefore);
        if (c.failedRow < 0) {
            EXPECT_EQ(list->currentRow(), rowBefore);
            EXPECT_EQ(list->verticalScrollBar()->value(), 0);
            EXPECT_EQ(QApplication::focusWidget(), window_->BtnBitmapkonvert);
            continue;
        }
        EXPECT_EQ(list->currentRow(), c.failedRow);
        EXPECT_EQ(ListedNames(*list)[c.failedRow], "bild040.jpg");
        const QRect line = list->visualItemRect(list->item(c.failedRow));
        EXPECT_TRUE(list->viewport()->rect().contains(line))
            << "line at " << line.y() << " of " << list->viewport()->height();
        EXPECT_EQ(QApplication::focusWidget(), list);
        EXPECT_EQ(Targets().size(), static_cast<std::size_t>(c.failedRow));
        if (const char* folder = std::getenv("TESSARO_SCREENSHOT_DIR"))
            window_->grab().save(QString(folder) + "/fehlgeschlagene-datei.png");
    }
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

// Calls `onFirstTick` from inside the batch's event loop, at the first tick of the loop that
// finds a batch running, as a user's input would arrive there.
class TDuringBatch {
  public:
    TDuringBatch(const TFrmBatsch& window, std::function<void()> onFirstTick)
        : window_(window), onFirstTick_(std::move(onFirstTick)) {
        ticker_.setInterval(1);
        QObject::connect(&ticker_, &QTimer::timeout, [this] { Tick(); });
        ticker_.start();
    }
    bool Reached() const { return reached_; }

  private:
    void Tick() {
        if (!window_.BatchRunning())
            return;
        if (reached_)
            return;
        reached_ = true;
        onFirstTick_();
    }

    const TFrmBatsch& window_;
    std::function<void()> onFirstTick_;
    QTimer ticker_;
    bool reached_ = false;
};

class BatchInput : public MainWindow {
  protected:
    // Enough large bitmaps that the batch lasts well beyond a mnemonic's delayed click.
    void SelectSlowBatch() {
        const auto bytes = test::EncodeBmp(test::MakeTestPicture(2000, 1500, 24, 3), 24);
        for (int i = 1; i <= kSlowFiles; ++i)
            test::WriteBytes(source_ / ("g0" + std::to_string(i) + ".bmp"), bytes);
        for (int i = 1; i <= kSlowFiles; ++i)
            slowTargets_.push_back("g0" + std::to_string(i) + ".jpg");
        window_->LstQuellverzeichnis->SetDirectory(source_.Path() / "Unterordner");
        window_->LstQuellverzeichnis->SetDirectory(source_.Path());
        for (int i = 1; i <= kSlowFiles; ++i)
            Select(QString("g0%1.bmp").arg(i));
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    // Waits for the batch to end, then until every click held back anywhere has acted.
    void WaitForTheBatchToEnd() {
        EXPECT_TRUE(QTest::qWaitFor(
            [this] { return !window_->BatchRunning() && Targets().size() >= slowTargets_.size(); },
            120000));
        SettleHeldBackClicks();
    }
    // Until every click held back has acted, ordered by the events themselves rather than by a
    // wait: an animated click (Qt's own for a mnemonic) keeps its button down until its timer
    // fires, and a queued press waits in the event queue. Both have acted once the queue is
    // empty and no button is down, twice over, since a queued press may start an animated click.
    void SettleHeldBackClicks() {
        for (int round = 0; round < 2; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            EXPECT_TRUE(QTest::qWaitFor(
                [this] {
                    const auto buttons = window_->findChildren<QAbstractButton*>();
                    return std::none_of(
                        buttons.begin(), buttons.end(),
                        [](const QAbstractButton* button) { return button->isDown(); });
                },
                10000));
        }
    }
    std::vector<std::string> SlowTargets() const { return slowTargets_; }

    static constexpr int kSlowFiles = 6;
    std::vector<std::string> slowTargets_;
};

// A mnemonic acts when its key is pressed, so the order of the user's presses is the order of
// the actions: a second press that comes after the batch has ended starts the next batch, one
// that arrives while it runs acts on nothing, whether the batch is short or long and whether
// the second press is a key or a click. A press "during" the batch is queued before the first
// key, so the window system hands it over while the batch runs, as with a user typing ahead.
TEST_F(BatchInput, MnemonicsActWhenPressedAndNothingActsDuringTheBatch) {
    const auto bytes = test::EncodeBmp(test::MakeTestPicture(2000, 1500, 24, 3), 24);
    for (int i = 1; i <= kSlowFiles; ++i)
        test::WriteBytes(source_ / ("g0" + std::to_string(i) + ".bmp"), bytes);
    window_->LstQuellverzeichnis->SetDirectory(source_.Path());
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    const std::function<void()> pressP = [this] {
        QTest::keyClick(window_.get(), Qt::Key_P, Qt::AltModifier);
    };
    const std::function<void()> clickPcx = [this] {
        QTest::mouseClick(window_->BtnPcxkonvert, Qt::LeftButton);
    };
    struct TCase {
        const char* what;
        int files;
        const std::function<void()>& second;
        bool secondDuringBatch;
    };
    const TCase cases[] = {
        {"short batch, Alt+P after it", 1, pressP, false},
        {"short batch, Alt+P during it", 1, pressP, true},
        {"short batch, a click on PCX after it", 1, clickPcx, false},
        {"short batch, a click on PCX during it", 1, clickPcx, true},
        {"long batch, Alt+P after it", kSlowFiles, pressP, false},
        {"long batch, Alt+P during it", kSlowFiles, pressP, true},
        {"long batch, a click on PCX during it", kSlowFiles, clickPcx, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : Targets())
            fs::remove(target_ / name);
        window_->LstQuelldatei->clearSelection();
        std::vector<std::string> jpegs, both;
        for (int i = 1; i <= c.files; ++i) {
            const std::string stem = "g0" + std::to_string(i);
            Select(QString::fromStdString(stem + ".bmp"));
            jpegs.push_back(stem + ".jpg");
            both.push_back(stem + ".jpg");
            both.push_back(stem + ".pcx");
        }
        if (c.secondDuringBatch)
            QMetaObject::invokeMethod(window_.get(), c.second, Qt::QueuedConnection);
        QTest::keyClick(window_.get(), Qt::Key_J, Qt::AltModifier);
        // No waiting: the key has done its work by the time it has been handled.
        EXPECT_EQ(Targets(), jpegs) << "Alt+J did not act when pressed";
        if (!c.secondDuringBatch)
            c.second();
        // Any click held back (Qt's animated one, a queued press) shows by now.
        SettleHeldBackClicks();
        EXPECT_EQ(Targets(), c.secondDuringBatch ? jpegs : both);
    }
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join("; ").toStdString();
}

// Processor time of this thread, which a loaded machine does not stretch as it does the clock.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

#ifdef __SANITIZE_ADDRESS__
// Under the sanitizers the listing is instrumented code and the box's lines are mostly Qt's,
// which is not, so the same opening weighs about three times more against the listing.
constexpr double kOpeningPerListing = 18;
#else
constexpr double kOpeningPerListing = 6;
#endif

// A folder of many subfolders opens in a directory box in little more than the time its
// listing takes: the box adds its lines in one go, without work per line beyond their text.
TEST_F(MainWindow, AFolderOfManySubfoldersOpensInTheTimeOfItsListing) {
    const fs::path big = source_ / "gross";
    constexpr int kSubfolders = 20000;
    for (int i = 0; i < kSubfolders; ++i)
        fs::create_directories(big / ("Ordner " + std::to_string(i)));
    // The median of three listings, so that one listing the machine happened to favour or
    // hinder does not set the bound.
    std::vector<double> listings;
    for (int round = 0; round < 3; ++round) {
        const double start = ThreadSeconds();
        const auto names = ListSubdirectories(big);
        listings.push_back(ThreadSeconds() - start);
        ASSERT_EQ(names.size(), static_cast<std::size_t>(kSubfolders));
    }
    std::sort(listings.begin(), listings.end());
    const double listing = listings[1];
    // Under a desktop's icon theme, as on a real desktop: each lookup of a theme icon searches
    // the theme's folders, which is where the time per line went.
    const QString themeBefore = QIcon::themeName();
    QIcon::setThemeName("Adwaita");
    auto* box = window_->LstQuellverzeichnis;
    double opening = ThreadSeconds();
    box->SetDirectory(big);
    QApplication::processEvents();
    box->repaint();
    opening = ThreadSeconds() - opening;
    QIcon::setThemeName(themeBefore);
    ASSERT_EQ(box->count(), box->DirectoryRow() + 1 + kSubfolders);
    std::cout << "listing " << listing << " s, opening " << opening << " s of processor time\n";
    // The opening lists the folder itself and the file list reads it once more; the box's own
    // work may add as much again, and a margin covers painting the window and a loaded machine
    // (processor time still grows when other processes share the caches). A lookup per line
    // cost about twice the bound here, and work per line of a millisecond would add twenty
    // seconds.
    EXPECT_LT(opening, kOpeningPerListing * listing + 0.1);
}

QStringList SelectedNamesOf(const QListWidget& list) {
    QStringList names;
    for (int i = 0; i < list.count(); ++i)
        if (list.item(i)->isSelected())
            names << list.item(i)->text();
    return names;
}

// Files handed over select, never convert: the folder of the first picture, the type of its
// extension, exactly the named files of that folder and type; the rest is left out.
TEST_F(MainWindow, HandedOverFilesAreSelectedInTheirFolderAndType) {
    const fs::path other = source_ / "Unterordner";
    fs::copy_file(source_ / "foto.jpg", other / "zwei.JPG");
    fs::copy_file(source_ / "foto.jpg", other / "drei.jpg");
    fs::copy_file(source_ / "A.bmp", other / "bild.bmp");
    const std::vector<TLeftOut> leftOut =
        window_->HandOverFiles({source_ / "notiz.txt", other / "zwei.JPG", other / "bild.bmp",
                                source_ / "foto.jpg", other / "drei.jpg", other / "fehlt.jpg"});
    EXPECT_EQ(window_->LstQuellverzeichnis->Directory(), other);
    EXPECT_EQ(window_->LstQuelldateityp->currentText(), "JPEG");
    EXPECT_TRUE(window_->BtnBitmapkonvert->isEnabled()) << "the type rule ran";
    EXPECT_FALSE(window_->BtnJpegkonvert->isEnabled());
    EXPECT_EQ(SelectedNamesOf(*window_->LstQuelldatei), (QStringList{"drei.jpg", "zwei.JPG"}));
    using enum TLeftOutReason;
    EXPECT_EQ(leftOut, (std::vector<TLeftOut>{{source_ / "notiz.txt", Missing},
                                              {other / "bild.bmp", OtherType},
                                              {source_ / "foto.jpg", OtherFolder},
                                              {other / "fehlt.jpg", Missing}}));
    EXPECT_TRUE(Targets().empty());
    // A bitmap first sets the type back; a relative name is taken from the working directory.
    EXPECT_TRUE(window_->HandOverFiles({"b.bmp"}).empty());
    EXPECT_EQ(window_->LstQuellverzeichnis->Directory(), source_.Path());
    EXPECT_EQ(window_->LstQuelldateityp->currentText(), "Bitmaps");
    EXPECT_EQ(SelectedNamesOf(*window_->LstQuelldatei), QStringList{"b.bmp"});
    // Nothing of a listed type: nothing moves.
    EXPECT_EQ(window_->HandOverFiles({other / "notiz.txt"}).size(), 1u);
    EXPECT_EQ(window_->LstQuellverzeichnis->Directory(), source_.Path());
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join("; ").toStdString();
}

// Names handed over that cannot be selected are said in one German box, once the window is
// up; the selection is that of HandOverFiles alone.
TEST_F(MainWindow, HandedOverFilesLeftOutAreSaidInOneBox) {
    QStringList notices;
    TApplication::Instance().SetNoticeBoxPresenter(
        [&](const QString& text, const QString& caption) { notices << caption + ": " + text; });
    const fs::path jpeg = source_ / "IMG_0002.jpeg";
    fs::copy_file(source_ / "foto.jpg", jpeg);
    window_->SayLeftOut(window_->HandOverFiles({source_ / "A.bmp", jpeg, source_ / "fehlt.bmp"}));
    EXPECT_TRUE(notices.isEmpty()) << "not before the window is up";
    QApplication::processEvents();
    const QString expected = QString::fromStdString(
        "Nicht ausgewählt – Tessaro: Diese Dateien sind nicht ausgewählt:\n" + jpeg.string() +
        " – anderer Typ\n" + (source_ / "fehlt.bmp").string() + " – nicht vorhanden");
    EXPECT_EQ(notices, QStringList{expected});
    EXPECT_EQ(SelectedNamesOf(*window_->LstQuelldatei), QStringList{"A.bmp"});
    // All selected: no box.
    notices.clear();
    window_->SayLeftOut(window_->HandOverFiles({source_ / "b.bmp"}));
    QApplication::processEvents();
    EXPECT_TRUE(notices.isEmpty()) << notices.join("; ").toStdString();
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join("; ").toStdString();
    TApplication::Instance().SetNoticeBoxPresenter(nullptr);
    if (const char* folder = std::getenv("TESSARO_SCREENSHOT_DIR")) {
        std::vector<TLeftOut> many;
        for (int i = 1; i <= 14; ++i)
            many.push_back({source_ / ("IMG_" + std::to_string(1000 + i) + ".jpeg"),
                            TLeftOutReason::OtherType});
        QTimer::singleShot(300, [folder] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                box->grab().save(QString(folder) + "/nicht-ausgewaehlt.png");
                box->close();
            }
        });
        TApplication::Instance().ShowNoticeBox(TFrmBatsch::LeftOutText(many),
                                               "Nicht ausgewählt – Tessaro");
    }
}

// A long list is cut after ten names, a long path in its middle.
TEST(LeftOutText, CutsALongListAndLongNames) {
    std::vector<TLeftOut> names;
    for (int i = 0; i < 12; ++i)
        names.push_back({"/media/x/IMG_" + std::to_string(i) + ".jpeg", TLeftOutReason::Missing});
    const fs::path deep =
        "/media/user/SD-KARTE/DCIM/100CANON/2024-06-12 Sonnenuntergang am "
        "Meer/IMG_0001.jpeg";
    names[1] = {deep, TLeftOutReason::OtherFolder};
    const QStringList lines = TFrmBatsch::LeftOutText(names).split('\n');
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines[1], "/media/x/IMG_0.jpeg – nicht vorhanden");
    const QString cut = lines[2].chopped(QString(" – anderer Ordner").size());
    EXPECT_EQ(cut.size(), 70);
    EXPECT_TRUE(cut.startsWith("/media/user/SD-KARTE/")) << lines[2].toStdString();
    EXPECT_TRUE(cut.endsWith("Meer/IMG_0001.jpeg")) << lines[2].toStdString();
    EXPECT_TRUE(cut.contains("…"));
    EXPECT_EQ(lines[10], "/media/x/IMG_9.jpeg – nicht vorhanden");
    EXPECT_EQ(lines[11], "… und 2 weitere");
}

// ---- Files handed over: the type of the first that can be selected, a reason for each left out

// A name that does not exist or is no picture cannot choose the type for the others; each name
// left out says its own reason, in the order the names were handed over.
TEST_F(MainWindow, HandedFilesTakeTheTypeOfTheFirstThatCanBeSelected) {
    const fs::path other = source_ / "Unterordner";
    fs::copy_file(source_ / "foto.jpg", source_ / "a.jpg");
    fs::copy_file(source_ / "foto.jpg", source_ / "b.jpg");
    fs::copy_file(source_ / "A.bmp", other / "c.bmp");
    test::WriteBytes(source_ / "other.png", {'x'});
    fs::create_directory(source_ / "ordner.jpg");
    using enum TLeftOutReason;
    const struct {
        const char* what;
        std::vector<fs::path> handed;
        QString type;
        fs::path folder;
        QStringList selected;
        std::vector<TLeftOut> leftOut;
    } cases[] = {
        {"a missing bitmap before two JPEGs",
         {"missing.bmp", "a.jpg", "b.jpg"},
         "JPEG",
         source_.Path(),
         {"a.jpg", "b.jpg"},
         {{source_ / "missing.bmp", Missing}}},
        {"a JPEG before a missing bitmap and a file of another type",
         {"a.jpg", "missing.bmp", "other.png"},
         "JPEG",
         source_.Path(),
         {"a.jpg"},
         {{source_ / "missing.bmp", Missing}, {source_ / "other.png", OtherType}}},
        {"a folder of a picture's name and a file of no listed type before a bitmap elsewhere",
         {"ordner.jpg", "other.png", other / "c.bmp", "b.bmp", other / "gone.bmp"},
         "Bitmaps",
         other,
         {"c.bmp"},
         {{source_ / "ordner.jpg", OtherFolder},
          {source_ / "other.png", OtherFolder},
          {source_ / "b.bmp", OtherFolder},
          {other / "gone.bmp", Missing}}},
        // Nothing moves: the folder and the type stay where the case before left them.
        {"nothing that can be selected",
         {"missing.jpg", "other.png", "ordner.jpg"},
         "Bitmaps",
         other,
         {},
         {{source_ / "missing.jpg", Missing},
          {source_ / "other.png", OtherType},
          {source_ / "ordner.jpg", OtherType}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window_->LstQuelldatei->clearSelection();
        EXPECT_EQ(window_->HandOverFiles(c.handed), c.leftOut);
        EXPECT_EQ(window_->LstQuelldateityp->currentText(), c.type);
        EXPECT_EQ(window_->LstQuellverzeichnis->Directory(), c.folder);
        EXPECT_EQ(SelectedNamesOf(*window_->LstQuelldatei), c.selected);
    }
    EXPECT_TRUE(Targets().empty());
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join("; ").toStdString();
}

// The box names only what was left out, each with its reason.
TEST_F(MainWindow, TheBoxNamesTheMissingFileAloneWithItsReason) {
    fs::copy_file(source_ / "foto.jpg", source_ / "a.jpg");
    fs::copy_file(source_ / "foto.jpg", source_ / "b.jpg");
    QStringList notices;
    TApplication::Instance().SetNoticeBoxPresenter(
        [&](const QString& text, const QString& /*caption*/) { notices << text; });
    window_->SayLeftOut(window_->HandOverFiles({"missing.bmp", "a.jpg", "b.jpg"}));
    QApplication::processEvents();
    TApplication::Instance().SetNoticeBoxPresenter(nullptr);
    EXPECT_EQ(notices, QStringList{QString::fromStdString("Diese Dateien sind nicht ausgewählt:\n" +
                                                          (source_ / "missing.bmp").string() +
                                                          " – nicht vorhanden")});
}

// Many files handed over, in runs with gaps, are selected in one change of the selection: one
// change a file would reach a screen reader as one event a file.
TEST_F(MainWindow, ManyHandedFilesChangeTheSelectionOnce) {
    const fs::path folder = source_ / "Unterordner";
    const auto picture = test::EncodeBmp(test::MakeTestPicture(2, 2, 24, 1), 24);
    std::vector<fs::path> handed;
    for (int i = 0; i < 300; ++i) {
        const fs::path name = folder / ("bild" + std::to_string(1000 + i) + ".bmp");
        test::WriteBytes(name, picture);
        if (i % 3 != 1)
            handed.push_back(name);
    }
    window_->LstQuellverzeichnis->SetDirectory(folder);
    QSignalSpy changes(window_->LstQuelldatei->selectionModel(),
                       &QItemSelectionModel::selectionChanged);
    EXPECT_TRUE(window_->HandOverFiles(handed).empty());
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(window_->LstQuelldatei->SelectedRows().size(), handed.size());
    EXPECT_EQ(window_->LstQuelldatei->SelectedNames().front(), handed.front().filename());
    EXPECT_EQ(window_->LstQuelldatei->SelectedNames().back(), handed.back().filename());
}

// ---- end of the block of files handed over

// A drop as a file manager makes it: a text/uri-list of file URLs, at a point of the window.
bool Drop(QWidget& window, const QPoint& at, const std::vector<fs::path>& paths) {
    QByteArray list;
    for (const auto& path : paths)
        list += QUrl::fromLocalFile(QString::fromStdString(path.string())).toEncoded() + "\r\n";
    QMimeData data;
    data.setData("text/uri-list", list);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    if (!move.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    return drop.isAccepted();
}

TEST_F(MainWindow, DropsSelectFilesAndShowFolders) {
    const QPoint sourceSide = window_->PnlQuelle->geometry().center();
    const QPoint targetSide = window_->PnlZiel->geometry().center();
    const QPoint picture = window_->ImgBatsch->geometry().center();
    const fs::path other = source_ / "Unterordner";
    fs::copy_file(source_ / "foto.jpg", other / "zwei.jpg");

    EXPECT_TRUE(Drop(*window_, sourceSide, {other / "zwei.jpg", source_ / "A.bmp"}));
    EXPECT_EQ(window_->LstQuellverzeichnis->Directory(), other);
    EXPECT_EQ(SelectedNamesOf(*window_->LstQuelldatei), QStringList{"zwei.jpg"});
    if (const char* folder = std::getenv("TESSARO_SCREENSHOT_DIR"))
        window_->grab().save(QString(folder) + "/nach-dem-ablegen.png");

    EXPECT_TRUE(Drop(*window_, sourceSide, {source_.Path()})) << "a folder on the source side";
    EXPECT_EQ(window_->LstQuellverzeichnis->Directory(), source_.Path());
    EXPECT_TRUE(Drop(*window_, targetSide, {other})) << "a folder on the target side";
    EXPECT_EQ(window_->LstZielverzeichnis->Directory(), other);
    EXPECT_TRUE(Drop(*window_, targetSide, {source_ / "A.bmp"})) << "a file's folder";
    EXPECT_EQ(window_->LstZielverzeichnis->Directory(), source_.Path());
    EXPECT_FALSE(Drop(*window_, picture, {source_ / "A.bmp"})) << "nowhere to drop";
    EXPECT_TRUE(Targets().empty());
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join("; ").toStdString();
}

// Enter presses the focused button as Space does; reached by Tab, as a keyboard user would.
TEST_F(MainWindow, EnterPressesTheFocusedButton) {
    Select("b.bmp");
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    window_->BtnJpegkonvert->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), window_->BtnPcxkonvert);
    QTest::keyClick(window_->BtnPcxkonvert, Qt::Key_Return);
    EXPECT_EQ(Targets(), std::vector<std::string>{"b.pcx"});
    QTest::keyClick(window_->BtnPcxkonvert, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), window_->BtnHilfe);
    QTest::keyClick(window_->BtnHilfe, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(hilfe_.isVisible()) << "the keypad's Enter presses too";
    hilfe_.hide();
    // A disabled button cannot hold the focus, but Enter on one must do nothing either way.
    fs::remove(target_ / "b.pcx");
    window_->BtnBitmapkonvert->setFocus();
    QTest::keyClick(window_->BtnBitmapkonvert, Qt::Key_Return);
    EXPECT_TRUE(Targets().empty());
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join("; ").toStdString();
}

// Return and Enter act alone, as the design's buttons take them: with Ctrl, Alt or Shift held
// they press nothing, in the main window and in the info box.
TEST_F(MainWindow, ReturnWithAModifierPressesNothing) {
    Select("b.bmp");
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::AltModifier),
          Qt::KeyboardModifiers(Qt::ShiftModifier),
          Qt::KeyboardModifiers(Qt::ControlModifier | Qt::KeypadModifier)}) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(QKeySequence(key | modifiers).toString().toStdString());
            // Through the window system, as real keys come: the shortcut map sees them first.
            window_->BtnPcxkonvert->setFocus();
            QTest::keyClick(window_->windowHandle(), key, modifiers);
            EXPECT_TRUE(Targets().empty());
            window_->BtnHilfe->setFocus();
            QTest::keyClick(window_->windowHandle(), key, modifiers);
            EXPECT_FALSE(hilfe_.isVisible());
        }
    }
    window_->BtnPcxkonvert->setFocus();
    QTest::keyClick(window_->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(Targets(), std::vector<std::string>{"b.pcx"}) << "Return alone presses";
}

TEST_F(BatchInput, KeysAndClicksDuringABatchLeaveNoTrace) {
    QTest::mouseClick(window_->BtnHilfe, Qt::LeftButton);
    ASSERT_TRUE(hilfe_.isVisible());
    SelectSlowBatch();
    auto* dirBox = window_->LstQuellverzeichnis;
    const QStringList dirLines = ListedNames(*dirBox);
    const auto subfolder = dirBox->findItems("Unterordner", Qt::MatchExactly);
    ASSERT_EQ(subfolder.size(), 1);
    const QRect subfolderLine = dirBox->visualItemRect(subfolder.front());
    const QRect firstFile = window_->LstQuelldatei->visualItemRect(window_->LstQuelldatei->item(0));
    const auto selectedBefore = window_->LstQuelldatei->selectedItems().size();

    TDuringBatch during(*window_, [&] {
        QTest::keyClick(window_.get(), Qt::Key_P, Qt::AltModifier);
        QTest::keyClick(window_.get(), Qt::Key_H, Qt::AltModifier);
        QTest::mouseClick(hilfe_.BtnSchliesen, Qt::LeftButton);
        QTest::keyClick(hilfe_.EdtHilfe, Qt::Key_Tab);
        QTest::mouseClick(window_->BtnPcxkonvert, Qt::LeftButton);
        QTest::mouseClick(window_->LstQuelldatei->viewport(), Qt::LeftButton, {},
                          firstFile.center());
        QTest::keyClick(window_->LstQuelldateityp, Qt::Key_Down);
        QTest::mouseDClick(dirBox->viewport(), Qt::LeftButton, {}, subfolderLine.center());
        QTest::keyClick(dirBox, Qt::Key_Return);
        QTest::keyClick(window_->BtnPcxkonvert, Qt::Key_Return);
        QTest::keyClick(window_->BtnHilfe, Qt::Key_Return);
    });
    QTest::mouseClick(window_->BtnJpegkonvert, Qt::LeftButton);
    WaitForTheBatchToEnd();
    ASSERT_TRUE(during.Reached()) << "the batch ended before the input could be given";
    EXPECT_EQ(Targets(), SlowTargets());
    EXPECT_TRUE(hilfe_.isVisible());
    EXPECT_EQ(window_->LstQuelldatei->selectedItems().size(), selectedBefore);
    EXPECT_EQ(window_->LstQuelldateityp->currentIndex(), 0);
    EXPECT_EQ(dirBox->Directory(), source_.Path());
    EXPECT_EQ(ListedNames(*dirBox), dirLines);
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join("; ").toStdString();
}

TEST_F(BatchInput, ADropDuringABatchIsRefused) {
    SelectSlowBatch();
    std::optional<bool> dropped;
    TDuringBatch during(*window_, [&] {
        dropped = Drop(*window_, window_->PnlZiel->geometry().center(), {source_ / "Unterordner"});
    });
    QTest::mouseClick(window_->BtnJpegkonvert, Qt::LeftButton);
    WaitForTheBatchToEnd();
    ASSERT_TRUE(during.Reached()) << "the batch ended before the drop could be made";
    EXPECT_EQ(dropped, false);
    EXPECT_EQ(window_->LstZielverzeichnis->Directory(), target_.Path());
    EXPECT_EQ(Targets(), SlowTargets());
}

TEST_F(BatchInput, ACloseDuringABatchClosesTheWindowAfterIt) {
    SelectSlowBatch();
    TDuringBatch during(*window_, [&] { window_->close(); });
    // What the target holds when the window goes, seen from inside the batch's event loop.
    std::optional<std::vector<std::string>> targetsAtClose;
    QTimer watcher;
    watcher.setInterval(1);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!targetsAtClose && !window_->isVisible())
            targetsAtClose = Targets();
    });
    watcher.start();
    // The close and a second batch's key arrive while the first batch runs.
    QMetaObject::invokeMethod(
        window_.get(), [this] { QTest::keyClick(window_.get(), Qt::Key_P, Qt::AltModifier); },
        Qt::QueuedConnection);
    QTest::keyClick(window_.get(), Qt::Key_J, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return targetsAtClose.has_value(); }, 120000));
    ASSERT_TRUE(during.Reached());
    EXPECT_EQ(targetsAtClose.value_or(std::vector<std::string>{}), SlowTargets());
}

// The desktop's close during a batch that fails: the error box is shown, and only once the
// user has acknowledged it does the window close. The box runs an event loop of its own, as the
// real one does, in which a close carried out early would end the program under the message.
TEST_F(BatchInput, ACloseDuringAFailingBatchWaitsForTheErrorBox) {
    test::WriteBytes(source_ / "zz_kaputt.bmp", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0});
    SelectSlowBatch();
    Select("zz_kaputt.bmp");
    bool closedUnderTheBox = false;
    TApplication::Instance().SetErrorBoxPresenter([&](const QString& text, const QString& caption) {
        boxes_ << caption + ": " + text;
        // While the user reads the message, the box's own event loop handles whatever waits;
        // the close asked for during the batch is among it, and the window must stay.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            closedUnderTheBox = closedUnderTheBox || !window_->isVisible();
        }
    });
    TDuringBatch during(*window_, [&] { window_->close(); });
    QTest::keyClick(window_.get(), Qt::Key_J, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window_->isVisible(); }, 120000));
    ASSERT_TRUE(during.Reached()) << "the batch ended before the close could be asked for";
    EXPECT_EQ(boxes_, QStringList{"Tessaro: Stream-Read-Fehler."});
    EXPECT_FALSE(closedUnderTheBox) << "the window closed while its error box was open";
    EXPECT_EQ(Targets(), SlowTargets());
}

// An error box that goes before the user has closed it (the application told to quit, the
// window system taking the window away) leaves its message on standard error.
TEST(ErrorBox, AMessageTheBoxCouldNotShowGoesToStandardError) {
    TApplication::Instance().SetTitle("Tessaro");
    TApplication::Instance().SetErrorBoxPresenter(nullptr);
    QTimer takeAway;
    takeAway.setInterval(10);
    QObject::connect(&takeAway, &QTimer::timeout, [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->inherits("QMessageBox") && window->isVisible())
                window->hide();
    });
    takeAway.start();
    ::testing::internal::CaptureStderr();
    TApplication::Instance().ShowErrorBox("Stream-Read-Fehler");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Tessaro: Stream-Read-Fehler.\n"), std::string::npos) << printed;
}

// Started in a folder the user may not read (a listing that refuses it and its parent stands in
// for mode 111, which root may read all the same): one error box, then both boxes and the
// working directory where it was.
TEST_F(MainWindow, AnUnreadableStartFolderGivesWayToTheNearestReadableOne) {
    const fs::path locked = source_ / "gesperrt", start = locked / "innen";
    fs::create_directories(start);
    fs::current_path(start);
    const auto list = [&](const fs::path& directory) {
        if (directory == start || directory == locked)
            throw EInOutError(kErrorAccessDenied);
        return ListSubdirectories(directory);
    };
    window_ = std::make_unique<TFrmBatsch>(
        std::vector<controls::TDrive>{{"/", controls::TDriveType::dtFixed, "/: []"}}, list);
    window_->show();
    EXPECT_EQ(boxes_, QStringList{"Tessaro: Dateizugriff verweigert."});
    EXPECT_EQ(window_->LstQuellverzeichnis->Directory(), source_.Path());
    EXPECT_EQ(window_->LstZielverzeichnis->Directory(), source_.Path());
    EXPECT_EQ(fs::current_path(), start);
    EXPECT_EQ(ListedNames(*window_->LstQuelldatei), (QStringList{"A.bmp", "b.bmp"}));
}

// A drive's current directory belongs to the drive: the last directory entered under its
// mount point by either box, the mount point itself before that.
TEST_F(MainWindow, DrivesShareOneCurrentDirectoryAcrossBothBoxes) {
    const fs::path drv1 = source_ / "drv1", drv2 = source_ / "drv2";
    for (const fs::path& dir : {drv1 / "Fotos", drv2 / "Bilder" / "Urlaub"})
        fs::create_directories(dir);
    fs::current_path(source_.Path());
    window_ = std::make_unique<TFrmBatsch>(
        std::vector<controls::TDrive>{{"/", controls::TDriveType::dtFixed, "/: []"},
                                      {drv1, controls::TDriveType::dtFixed, "drv1: []"},
                                      {drv2, controls::TDriveType::dtFixed, "drv2: []"}});
    window_->show();
    enum TBox { Quelle, Ziel };
    struct TStep {
        TBox box;
        int drive;        // picked in the box's drive box, or -1
        fs::path enter;   // entered in the box's directory box, when not empty
        fs::path quelle;  // then shown by the source box
        fs::path ziel;    // and by the target box
    };
    const fs::path start = source_.Path();
    const TStep steps[] = {
        {Quelle, -1, drv2 / "Bilder", drv2 / "Bilder", start},
        {Ziel, 2, {}, drv2 / "Bilder", drv2 / "Bilder"},
        {Ziel, 1, {}, drv2 / "Bilder", drv1},
        {Ziel, -1, drv1 / "Fotos", drv2 / "Bilder", drv1 / "Fotos"},
        {Quelle, 1, {}, drv1 / "Fotos", drv1 / "Fotos"},
        {Quelle, 2, {}, drv2 / "Bilder", drv1 / "Fotos"},
        {Ziel, -1, drv2 / "Bilder" / "Urlaub", drv2 / "Bilder", drv2 / "Bilder" / "Urlaub"},
        {Quelle, 0, {}, start, drv2 / "Bilder" / "Urlaub"},
        {Quelle, 2, {}, drv2 / "Bilder" / "Urlaub", drv2 / "Bilder" / "Urlaub"},
        {Ziel, 0, {}, drv2 / "Bilder" / "Urlaub", start},
    };
    int number = 0;
    for (const TStep& step : steps) {
        ++number;
        auto* drives = step.box == Quelle ? window_->LstQuellaufwerk : window_->LstZiellaufwerk;
        auto* dirs =
            step.box == Quelle ? window_->LstQuellverzeichnis : window_->LstZielverzeichnis;
        if (step.drive >= 0)
            drives->Pick(step.drive);
        if (!step.enter.empty())
            dirs->SetDirectory(step.enter);
        EXPECT_EQ(window_->LstQuellverzeichnis->Directory(), step.quelle) << "step " << number;
        EXPECT_EQ(window_->LstZielverzeichnis->Directory(), step.ziel) << "step " << number;
    }
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join("; ").toStdString();
}

// The convert buttons follow the type box whatever reading the list gives, and entering a
// folder reads its list again, also the folder the box already shows.
TEST_F(MainWindow, ButtonsFollowTheTypeBoxAndAReturningFolderIsReadAgain) {
    const fs::path folder = source_ / "Ordner";
    const auto fill = [&] {
        fs::create_directory(folder);
        fs::copy_file(source_ / "foto.jpg", folder / "x.jpg");
    };
    const auto expectJpegState = [this](const char* when) {
        EXPECT_EQ(window_->LstQuelldateityp->currentIndex(), 1) << when;
        EXPECT_TRUE(window_->BtnBitmapkonvert->isEnabled()) << when;
        EXPECT_FALSE(window_->BtnJpegkonvert->isEnabled()) << when;
    };
    fill();
    auto* dirBox = window_->LstQuellverzeichnis;
    dirBox->SetDirectory(folder);
    window_->LstQuelldateityp->Pick(1);
    ASSERT_EQ(ListedNames(*window_->LstQuelldatei), QStringList{"x.jpg"});
    fs::remove_all(folder);

    window_->LstQuelldateityp->Pick(0);
    EXPECT_EQ(window_->LstQuelldateityp->currentIndex(), 0);
    EXPECT_FALSE(window_->BtnBitmapkonvert->isEnabled()) << "after picking Bitmaps";
    EXPECT_TRUE(window_->BtnJpegkonvert->isEnabled()) << "after picking Bitmaps";
    window_->LstQuelldateityp->Pick(1);
    expectJpegState("after picking JPEG again");
    QTest::keyClick(dirBox, Qt::Key_Return);  // the current line: the vanished folder
    expectJpegState("after entering the vanished folder");
    EXPECT_EQ(boxes_, QStringList(3, "Tessaro: Datei nicht gefunden."));

    fill();
    dirBox->setCurrentRow(dirBox->currentRow());
    QTest::keyClick(dirBox, Qt::Key_Return);
    EXPECT_EQ(ListedNames(*window_->LstQuelldatei), QStringList{"x.jpg"});
    expectJpegState("after entering the folder again");
    Select("x.jpg");
    QTest::mouseClick(window_->BtnBitmapkonvert, Qt::LeftButton);
    EXPECT_EQ(Targets(), std::vector<std::string>{"x.bmp"});
    EXPECT_EQ(boxes_.size(), 3) << boxes_.join("; ").toStdString();
}

TEST_F(MainWindow, AltLetterClicksOnlyEnabledButtons) {
    Select("A.bmp");
    window_->activateWindow();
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

// A line whose folder has gone cannot be opened: the error box, then the highlight back on
// the folder shown. Listing a folder shows the wait cursor, as it may take a moment.
TEST_F(MainWindow, AFailedOpenGivesTheHighlightBackAndListingShowsTheWaitCursor) {
    auto* box = window_->LstQuellverzeichnis;
    const auto rows = box->findItems("Unterordner", Qt::MatchExactly);
    ASSERT_EQ(rows.size(), 1);
    fs::remove(source_ / "Unterordner");
    box->setCurrentItem(rows.front());
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(boxes_, QStringList{"Tessaro: Datei nicht gefunden."});
    EXPECT_EQ(box->Directory(), source_.Path());
    EXPECT_EQ(box->currentRow(), box->DirectoryRow());

    std::optional<bool> waitCursorWhileListing;
    controls::TDirectoryListBox watched(window_.get(), 16, [&](const fs::path& directory) {
        waitCursorWhileListing = QApplication::overrideCursor() &&
                                 QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        return ListSubdirectories(directory);
    });
    watched.SetDirectory(source_.Path());
    EXPECT_EQ(waitCursorWhileListing, true);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The lines as a screen reader reads them (the events it hears need a real bridge, so
// tests/atspi_test.py listens to those): directory lines are tree items, file lines list
// items, and a file line is focused only while its list has the focus.
TEST_F(MainWindow, LinesReadAsTreeAndListItemsWithoutAStaleFocus) {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    auto* files = window_->LstQuelldatei;
    files->setFocus();
    QTest::keyClick(files, Qt::Key_Down);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(files);
    ASSERT_EQ(list->childCount(), files->count());
    EXPECT_EQ(list->child(files->currentRow())->role(), QAccessible::ListItem);
    if (files->hasFocus()) {
        EXPECT_TRUE(list->child(files->currentRow())->state().focused);
    }
    QTest::keyClick(files, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), files);
    for (int i = 0; i < list->childCount(); ++i)
        EXPECT_FALSE(list->child(i)->state().focused) << "a stale focused line " << i;
    QAccessibleInterface* tree =
        QAccessible::queryAccessibleInterface(window_->LstQuellverzeichnis);
    ASSERT_EQ(tree->childCount(), 1);
    // A list item: Qt's AT-SPI bridge makes a tree item a table cell.
    EXPECT_EQ(tree->child(0)->role(), QAccessible::ListItem);
    EXPECT_EQ(tree->child(0)->text(QAccessible::Name), "/");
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

// Each of the twelve designed lines stands on one line of the memo in the font it is shown in:
// no word left alone on a line of its own.
TEST(HelpWindow, EachLineOfTheHelpTextFitsTheMemo) {
    TFrmHilfe hilfe;
    hilfe.show();
    QApplication::processEvents();
    int row = 0;
    for (QTextBlock block = hilfe.EdtHilfe->document()->begin(); block.isValid();
         block = block.next(), ++row) {
        ASSERT_NE(block.layout(), nullptr);
        EXPECT_LE(block.layout()->lineCount(), 1)
            << "line " << row << " wraps: " << block.text().toStdString();
    }
    EXPECT_EQ(row, 12);
    if (const char* folder = std::getenv("TESSARO_SCREENSHOT_DIR"))
        hilfe.grab().save(QString(folder) + "/hilfe.png");
}

TEST_F(MainWindow, InfoIsModalIgnoresEscapeAndClosesWithEnter) {
    bool modal = false, visibleAfterEscape = false, focusOnClose = false;
    QTimer::singleShot(0, &info_, [&] {
        modal = QApplication::activeModalWidget() == &info_;
        QTest::keyClick(&info_, Qt::Key_Escape);
        visibleAfterEscape = info_.isVisible();
        QWidget* focus = info_.focusWidget();
        focusOnClose = focus == info_.BtnSchliesen;
        if (focus)
            QTest::keyClick(focus, Qt::Key_Return);
    });
    QTimer::singleShot(2000, &info_, [&] { info_.hide(); });  // never hang the suite
    QTest::mouseClick(window_->BtnInfo, Qt::LeftButton);
    EXPECT_TRUE(modal);
    EXPECT_TRUE(visibleAfterEscape);
    EXPECT_TRUE(focusOnClose);
    EXPECT_FALSE(info_.isVisible());
    EXPECT_EQ(info_.result(), QDialog::Rejected);
    EXPECT_EQ(info_.LblProgramm->text(), "Tessaro 2");
}

// The info box names the program with the project's version (its major part, as the program
// has always been called "Tessaro 2"), the one the package and the manual pages carry.
TEST(InfoWindow, NamesTheProjectsVersion) {
    const QString project = TESSARO_PROJECT_VERSION;
    TFrmInfo info;
    EXPECT_EQ(info.LblProgramm->text().toStdString(),
              ("Tessaro " + project.section('.', 0, 0)).toStdString());
}

// What an assistive tool finds in a window: every object in its accessibility tree that is one
// of the window's named widgets, with role, name and description.
struct TAccessible {
    QAccessible::Role role;
    QString name;
    QString description;
    bool interactive;
};

void CollectAccessible(QAccessibleInterface* node, std::map<QString, TAccessible>& found) {
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (!child)
            continue;
        if (auto* widget = qobject_cast<QWidget*>(child->object());
            widget && !widget->objectName().startsWith("qt_")) {
            const bool interactive = (widget->focusPolicy() & Qt::TabFocus) != 0;
            const QString key =
                widget->objectName().isEmpty()
                    ? QString("%1 #%2").arg(widget->metaObject()->className()).arg(found.size())
                    : widget->objectName();
            found[key] = {child->role(), child->text(QAccessible::Name),
                          child->text(QAccessible::Description), interactive};
        }
        CollectAccessible(child, found);
    }
}

std::map<QString, TAccessible> AccessibleTree(QWidget& window) {
    std::map<QString, TAccessible> found;
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
    if (root)
        CollectAccessible(root, found);
    return found;
}

TEST_F(MainWindow, EveryControlOfTheThreeWindowsIsNamedForAssistiveTools) {
    using TRole = QAccessible::Role;
    struct TExpected {
        QWidget* window;
        const char* objectName;
        TRole role;
        const char* name;
    };
    const TExpected expected[] = {
        {window_.get(), "LstQuellaufwerk", TRole::ComboBox, "Quelllaufwerk"},
        {window_.get(), "LstQuellverzeichnis", TRole::Tree, "Quellverzeichnis"},
        {window_.get(), "LstQuelldatei", TRole::List, "Quelldateien"},
        {window_.get(), "LstQuelldateityp", TRole::ComboBox, "Dateityp"},
        {window_.get(), "LstZiellaufwerk", TRole::ComboBox, "Ziellaufwerk"},
        {window_.get(), "LstZielverzeichnis", TRole::Tree, "Zielverzeichnis"},
        {window_.get(), "BtnBitmapkonvert", TRole::Button, "nach Bitmap konvertieren"},
        {window_.get(), "BtnJpegkonvert", TRole::Button, "nach JPEG konvertieren"},
        {window_.get(), "BtnPcxkonvert", TRole::Button, "nach PCX konvertieren"},
        {window_.get(), "BtnHilfe", TRole::Button, "Hilfe"},
        {window_.get(), "BtnInfo", TRole::Button, "Info"},
        {window_.get(), "ImgBatsch", TRole::Graphic, "Bild"},
        {window_.get(), "PnlQuelle", TRole::Grouping, "Quelle"},
        {window_.get(), "BvlSep01", TRole::Separator, ""},
        {&hilfe_, "EdtHilfe", TRole::EditableText, "Hilfetext"},
        {&hilfe_, "BtnSchliesen", TRole::Button, "Schließen"},
        {&info_, "BtnSchliesen", TRole::Button, "Schließen"},
        {&info_, "LblProgramm", TRole::StaticText, "Tessaro 2"},
    };
    std::map<QWidget*, std::map<QString, TAccessible>> trees;
    for (QWidget* window : {static_cast<QWidget*>(window_.get()), static_cast<QWidget*>(&hilfe_),
                            static_cast<QWidget*>(&info_)}) {
        trees[window] = AccessibleTree(*window);
        int interactive = 0;
        for (const auto& [objectName, accessible] : trees[window]) {
            if (!accessible.interactive)
                continue;
            ++interactive;
            EXPECT_FALSE(accessible.name.isEmpty())
                << window->objectName().toStdString() << ": " << objectName.toStdString();
        }
        EXPECT_GT(interactive, 0) << window->objectName().toStdString();
    }
    for (const TExpected& e : expected) {
        const auto& tree = trees[e.window];
        const auto found = tree.find(e.objectName);
        ASSERT_NE(found, tree.end()) << e.objectName;
        EXPECT_EQ(found->second.role, e.role) << e.objectName;
        EXPECT_EQ(found->second.name, QString::fromUtf8(e.name)) << e.objectName;
    }
    EXPECT_FALSE(trees[window_.get()].at("ImgBatsch").description.isEmpty());
}

// Qt's own texts, which the program draws without naming them (the help text's context menu,
// the names and descriptions of accessible actions), are German like everything else.
TEST(GermanTexts, TheToolkitsOwnTextsAreGerman) {
    ASSERT_TRUE(controls::LoadGermanToolkitTexts()) << "qt6-translations-l10n is not installed";
    TFrmHilfe hilfe;
    std::unique_ptr<QMenu> menu(hilfe.EdtHilfe->createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << QString(action->text()).remove('&').section('\t', 0, 0);
    EXPECT_TRUE(texts.contains("Kopieren")) << texts.join(", ").toStdString();
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Alles auswählen")))
        << texts.join(", ").toStdString();
    EXPECT_FALSE(texts.contains("Copy")) << texts.join(", ").toStdString();
    QAccessibleActionInterface* actions =
        QAccessible::queryAccessibleInterface(hilfe.BtnSchliesen)->actionInterface();
    ASSERT_NE(actions, nullptr);
    struct TAction {
        QString name;
        const char* english;
    };
    for (const TAction& action :
         {TAction{QAccessibleActionInterface::showMenuAction(), "Shows the menu"},
          TAction{QAccessibleActionInterface::pressAction(), "Triggers the action"},
          TAction{QAccessibleActionInterface::toggleAction(), "Toggles the state"}}) {
        const QString description = actions->localizedActionDescription(action.name);
        EXPECT_NE(description, action.english) << description.toStdString();
        EXPECT_FALSE(description.isEmpty()) << action.name.toStdString();
        std::cout << action.name.toStdString() << ": "
                  << actions->localizedActionName(action.name).toStdString() << " / "
                  << description.toStdString() << "\n";
    }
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

// A dark scheme as qt6ct or a dark style sets it: light text on dark buttons.
QPalette DarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(35, 35, 35));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Light, QColor(90, 90, 90));
    dark.setColor(QPalette::Midlight, QColor(70, 70, 70));
    dark.setColor(QPalette::Mid, QColor(40, 40, 40));
    dark.setColor(QPalette::Dark, QColor(30, 30, 30));
    dark.setColor(QPalette::Shadow, QColor(10, 10, 10));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(140, 140, 140));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(140, 140, 140));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(140, 140, 140));
    dark.setColor(QPalette::Disabled, QPalette::Light, QColor(90, 90, 90));
    dark.setColor(QPalette::Disabled, QPalette::Dark, QColor(30, 30, 30));
    return dark;
}

// How many pixels of an image have exactly this colour.
int PixelsOf(const QImage& image, QColor colour) {
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            count += pixels.pixel(x, y) == colour.rgb() ? 1 : 0;
    return count;
}

// Under a dark scheme the disabled caption and glyph are drawn once in the palette's disabled
// text colour, which reads on a dark button; the light scheme keeps its embossed look.
TEST_F(MainWindow, DisabledCaptionsReadUnderADarkPalette) {
    const QPalette light = QApplication::palette();
    QApplication::setPalette(DarkPalette());
    QApplication::processEvents();
    const QImage disabled = window_->BtnBitmapkonvert->grab().toImage();
    if (const char* folder = std::getenv("TESSARO_SCREENSHOT_DIR"))
        window_->grab().save(QString(folder) + "/dunkel.png");
    QApplication::setPalette(light);
    QApplication::processEvents();
    const QPalette dark = DarkPalette();
    EXPECT_GT(PixelsOf(disabled, dark.color(QPalette::Disabled, QPalette::ButtonText)), 20)
        << "the caption in the disabled text colour";
    EXPECT_EQ(PixelsOf(disabled, dark.color(QPalette::Disabled, QPalette::Dark)), 0)
        << "no dark copy of the caption on the dark button";
    const QImage lightLook = window_->BtnBitmapkonvert->grab().toImage();
    EXPECT_GT(PixelsOf(lightLook, light.color(QPalette::Disabled, QPalette::Light)), 20)
        << "the light scheme's emboss";
}

// A palette of the high-contrast kind: black and white with a yellow selection.
QPalette HighContrastPalette() {
    QPalette contrast;
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
        contrast.setColor(role, Qt::black);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        contrast.setColor(role, Qt::white);
    contrast.setColor(QPalette::Highlight, QColor(255, 255, 0));
    contrast.setColor(QPalette::HighlightedText, Qt::black);
    return contrast;
}

// Which list has the focus shows: a directory box or the file list without it draws its
// current line in the palette's inactive selection colour (one halfway to the base where the
// palette has none of its own), with the focus in the active one; light, dark and
// high-contrast palettes alike.
TEST_F(MainWindow, ListsWithoutTheFocusDrawTheirLinesInTheInactiveSelectionColour) {
    Select("A.bmp");
    window_->LstQuelldatei->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    const QPalette light = QApplication::palette();
    QPalette desktopLight = light;  // as the GTK theme gives Adwaita: an inactive colour of its own
    desktopLight.setColor(QPalette::Inactive, QPalette::Highlight, QColor(160, 190, 230));
    const std::pair<const char*, QPalette> palettes[] = {
        {"hell", light},
        {"hell-eigene-inaktive-farbe", desktopLight},
        {"dunkel", DarkPalette()},
        {"kontrast", HighContrastPalette()},
    };
    for (const auto& [name, palette] : palettes) {
        SCOPED_TRACE(name);
        QApplication::setPalette(palette);
        QApplication::processEvents();
        for (controls::TLineList* list : std::initializer_list<controls::TLineList*>{
                 window_->LstQuellverzeichnis, window_->LstQuelldatei}) {
            SCOPED_TRACE(list->objectName().toStdString());
            const QColor expected = controls::UnfocusedSelectionPalette(list->palette())
                                        .color(QPalette::Inactive, QPalette::Highlight);
            ASSERT_GE(list->currentRow(), 0);
            ASSERT_TRUE(list->currentItem()->isSelected());
            const QRect line = list->visualItemRect(list->currentItem());
            const QPoint spot(line.right() - 3, line.center().y());
            list->setFocus();
            QApplication::processEvents();
            const QColor focused = list->viewport()->grab().toImage().pixelColor(spot);
            window_->BtnPcxkonvert->setFocus();
            QApplication::processEvents();
            const QColor unfocused = list->viewport()->grab().toImage().pixelColor(spot);
            // The style may shade the selection a little; the two must differ far more.
            const auto near = [](const QColor& a, const QColor& b) {
                constexpr int kShade = 24;
                return std::abs(a.red() - b.red()) <= kShade &&
                       std::abs(a.green() - b.green()) <= kShade &&
                       std::abs(a.blue() - b.blue()) <= kShade;
            };
            EXPECT_TRUE(near(focused, palette.color(QPalette::Active, QPalette::Highlight)))
                << focused.name().toStdString();
            EXPECT_TRUE(near(unfocused, expected))
                << unfocused.name().toStdString() << " for " << expected.name().toStdString();
            EXPECT_FALSE(near(focused, unfocused)) << "focused and unfocused look alike";
        }
        window_->LstQuellverzeichnis->setFocus();
        QApplication::processEvents();
        if (const char* folder = std::getenv("TESSARO_SCREENSHOT_DIR"))
            window_->grab().save(QString(folder) + "/fokus-" + name + ".png");
    }
    QApplication::setPalette(light);
}

// The focus and the failed file as the eye finds them, measured in the lists' own pictures:
// light (Fusion's), dark (qt6ct's darker scheme set as the application's palette) and high
// contrast.
QPalette DarkerSchemePalette() {
    QPalette darker;
    const std::pair<QPalette::ColorRole, QColor> colours[] = {
        {QPalette::WindowText, QColor(0xffffff)}, {QPalette::Button, QColor(0x424245)},
        {QPalette::Light, QColor(0x979797)},      {QPalette::Midlight, QColor(0x5e5c5b)},
        {QPalette::Dark, QColor(0x302f2e)},       {QPalette::Mid, QColor(0x4a4947)},
        {QPalette::Text, QColor(0xffffff)},       {QPalette::BrightText, QColor(0xffffff)},
        {QPalette::ButtonText, QColor(0xffffff)}, {QPalette::Base, QColor(0x3d3d3d)},
        {QPalette::Window, QColor(0x222020)},     {QPalette::Shadow, QColor(0xe7e4e0)},
        {QPalette::Highlight, QColor(0x12608a)},  {QPalette::HighlightedText, QColor(0xf9f9f9)},
    };
    for (const auto& [role, colour] : colours)
        darker.setColor(role, colour);
    return darker;
}

std::vector<std::pair<const char*, QPalette>> EveryKindOfPalette() {
    return {{"hell", QApplication::palette()},
            {"dunkel", DarkerSchemePalette()},
            {"kontrast", HighContrastPalette()}};
}

// The colour most pixels of a part of a picture have.
QColor CommonestColour(const QImage& picture, const QRect& part) {
    std::map<QRgb, int> counts;
    for (int y = part.top(); y <= part.bottom(); ++y)
        for (int x = part.left(); x <= part.right(); ++x)
            ++counts[picture.pixel(x, y)];
    return QColor(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                  })->first);
}

// How a line shows in a picture of its list: the colour of its frame (its outermost pixels on
// the right, where no text reaches) and of its inside next to the frame.
struct TLineLook {
    QColor frame, fill;
};
TLineLook LookOf(const QImage& picture, const QRect& line) {
    return {
        CommonestColour(picture, QRect(line.right(), line.top(), 1, line.height())),
        CommonestColour(picture, QRect(line.right() - 6, line.top() + 3, 3, line.height() - 6))};
}

// The base as shown: the empty part of the target's directory box below its lines.
QColor ShownBase(controls::TLineList* box) {
    const QImage picture = box->viewport()->grab().toImage();
    const QRect last = box->visualItemRect(box->item(box->count() - 1));
    return CommonestColour(picture, QRect(0, last.bottom() + 4, picture.width(),
                                          picture.height() - last.bottom() - 5));
}

constexpr double kFocusContrast = 3.0;

// The current line of a list with the focus is framed at 3 : 1 or more against both the
// selection and the base, the selection itself stands out from the base by as much, and a list
// without the focus shows no frame and another selection colour: in every kind of palette, for
// a selected and an unselected current line, in the file list and the directory box.
TEST_F(MainWindow, TheFocusAndTheFocusedSelectionStandOutInEveryPalette) {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    const QPalette light = QApplication::palette();
    auto* files = window_->LstQuelldatei;
    ASSERT_GE(files->count(), 2);
    for (const auto& [name, palette] : EveryKindOfPalette()) {
        SCOPED_TRACE(name);
        QApplication::setPalette(palette);
        QApplication::processEvents();
        const QColor base = ShownBase(window_->LstZielverzeichnis);
        files->clearSelection();
        files->item(0)->setSelected(true);
        struct TCase {
            const char* what;
            controls::TLineList* list;
            int row;
            bool selected;
        };
        const TCase cases[] = {
            {"a selected file line", files, 0, true},
            {"an unselected file line", files, 1, false},
            {"the current folder's line", window_->LstQuellverzeichnis,
             window_->LstQuellverzeichnis->DirectoryRow(), true},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.what);
            c.list->setFocus();
            c.list->setCurrentRow(c.row, QItemSelectionModel::NoUpdate);
            QApplication::processEvents();
            const QRect line = c.list->visualItemRect(c.list->item(c.row));
            const TLineLook focused = LookOf(c.list->viewport()->grab().toImage(), line);
            std::printf(
                "%s, %s: frame %s, inside %s, base %s: frame:inside %.2f, frame:base "
                "%.2f, inside:base %.2f\n",
                name, c.what, qPrintable(focused.frame.name()), qPrintable(focused.fill.name()),
                qPrintable(base.name()), controls::ContrastRatio(focused.frame, focused.fill),
                controls::ContrastRatio(focused.frame, base),
                controls::ContrastRatio(focused.fill, base));
            EXPECT_GE(controls::ContrastRatio(focused.frame, focused.fill), kFocusContrast);
            EXPECT_GE(controls::ContrastRatio(focused.frame, base), kFocusContrast);
            if (c.selected) {
                EXPECT_GE(controls::ContrastRatio(focused.fill, base), kFocusContrast)
                    << "the focused list's selection against the base";
            }
            if (c.selected && c.list == files) {
                // The name on it stays legible where the selection colour was moved: as
                // legible as on Fusion's own light selection (3.7 : 1) at the least.
                const QImage shown = c.list->viewport()->grab().toImage();
                double strongest = 1;
                for (int y = line.top() + 2; y <= line.bottom() - 2; ++y)
                    for (int x = line.left() + 3; x < line.left() + 40; ++x)
                        strongest = std::max(strongest, controls::ContrastRatio(
                                                            shown.pixelColor(x, y), focused.fill));
                std::printf("%s, %s: its name at %.2f to the selection\n", name, c.what, strongest);
                EXPECT_GE(strongest, 3.5) << "the name on the focused selection";
            }
            window_->BtnPcxkonvert->setFocus();
            QApplication::processEvents();
            const TLineLook unfocused = LookOf(c.list->viewport()->grab().toImage(), line);
            EXPECT_EQ(unfocused.frame, unfocused.fill) << "a frame without the focus";
            if (c.selected) {
                EXPECT_GE(controls::ContrastRatio(focused.fill, unfocused.fill), 1.2)
                    << "with and without the focus alike: " << focused.fill.name().toStdString()
                    << ", " << unfocused.fill.name().toStdString();
            }
        }
    }
    QApplication::setPalette(light);
}

// After a failed batch of 30 bitmaps, all selected, the failed one carries the error icon,
// seen on its selected line in every kind of palette, and stays so when the focus leaves it;
// a screen reader reads the failure as its description. The selection and the box stay as the
// design has them; reading the list again or the next batch takes the mark away.
TEST_F(MainWindow, AFailedBatchMarksItsFileForEyeAndEar) {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    const auto picture = test::EncodeBmp(test::MakeTestPicture(12, 9, 24, 1), 24);
    const fs::path folder = source_ / "Unterordner";
    for (int i = 1; i <= 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "bild%02d.bmp", i);
        test::WriteBytes(folder / name, picture);
    }
    test::WriteBytes(folder / "bild27.bmp", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0});
    const int failedRow = 26;
    auto* files = window_->LstQuelldatei;
    const QPalette light = QApplication::palette();
    for (const auto& [name, palette] : EveryKindOfPalette()) {
        SCOPED_TRACE(name);
        QApplication::setPalette(palette);
        QApplication::processEvents();
        window_->LstQuellverzeichnis->SetDirectory(folder);
        EXPECT_EQ(files->FailedRow(), -1) << "the list read again keeps the mark";
        SelectAll();
        boxes_.clear();
        QTest::mouseClick(window_->BtnJpegkonvert, Qt::LeftButton);
        ASSERT_EQ(boxes_, QStringList{"Tessaro: Stream-Read-Fehler."});
        ASSERT_EQ(files->item(failedRow)->text(), "bild27.bmp");
        EXPECT_EQ(files->SelectedRows().size(), 30u) << "the selection changed";
        QAccessibleInterface* line = QAccessible::queryAccessibleInterface(files)->child(failedRow);
        EXPECT_EQ(line->text(QAccessible::Description), "Fehler: Stream-Read-Fehler.");
        EXPECT_EQ(QAccessible::queryAccessibleInterface(files)
                      ->child(failedRow - 1)
                      ->text(QAccessible::Description),
                  "");
        QApplication::processEvents();
        const QColor base = ShownBase(window_->LstZielverzeichnis);
        const QRect rect = files->visualItemRect(files->item(failedRow));
        // The pixels at the head of the line that stand out by 3 : 1 or more from both the
        // selection and the base: the mark, seen whatever the selection.
        const auto markPixels = [&](const QImage& shown, const QRect& where, const QColor& fill) {
            int count = 0;
            for (int y = where.top() + 2; y <= where.bottom() - 2; ++y)
                for (int x = where.left() + 2; x < where.left() + where.height(); ++x)
                    count +=
                        controls::ContrastRatio(shown.pixelColor(x, y), fill) >= kFocusContrast &&
                                controls::ContrastRatio(shown.pixelColor(x, y), base) >=
                                    kFocusContrast
                            ? 1
                            : 0;
            return count;
        };
        const QImage shown = files->viewport()->grab().toImage();
        const TLineLook look = LookOf(shown, rect);
        const int marked = markPixels(shown, rect, look.fill);
        std::printf(
            "%s, failed line: frame %s, selection %s, base %s: frame:selection %.2f, "
            "frame:base %.2f; %d pixels of its mark at 3:1 or more to both\n",
            name, qPrintable(look.frame.name()), qPrintable(look.fill.name()),
            qPrintable(base.name()), controls::ContrastRatio(look.frame, look.fill),
            controls::ContrastRatio(look.frame, base), marked);
        EXPECT_EQ(QApplication::focusWidget(), files);
        EXPECT_GE(controls::ContrastRatio(look.frame, look.fill), kFocusContrast);
        EXPECT_GE(controls::ContrastRatio(look.frame, base), kFocusContrast);
        // The line above has no mark, only the odd pixel of its name's letters.
        const QRect above = files->visualItemRect(files->item(failedRow - 1));
        const int markedAbove = markPixels(shown, above, LookOf(shown, above).fill);
        EXPECT_GE(marked, 25) << "the failed line's mark does not stand out";
        EXPECT_LE(markedAbove, 10) << "a mark on the line above";
        if (const char* screenshots = std::getenv("TESSARO_SCREENSHOT_DIR"))
            window_->grab().save(QString(screenshots) + "/fehler-" + name + ".png");
        // The focus elsewhere, the mark stays.
        window_->BtnPcxkonvert->setFocus();
        QApplication::processEvents();
        const QImage unfocused = files->viewport()->grab().toImage();
        const int markedUnfocused = markPixels(unfocused, rect, LookOf(unfocused, rect).fill);
        std::printf("%s, failed line without the focus: %d pixels of its mark\n", name,
                    markedUnfocused);
        EXPECT_GE(markedUnfocused, 25) << "the mark went with the focus";
        EXPECT_EQ(files->FailedRow(), failedRow);
    }
    QApplication::setPalette(light);
    // The next batch, which succeeds: no mark.
    test::WriteBytes(folder / "bild27.bmp", picture);
    boxes_.clear();
    QTest::mouseClick(window_->BtnJpegkonvert, Qt::LeftButton);
    EXPECT_TRUE(boxes_.isEmpty());
    EXPECT_EQ(files->FailedRow(), -1);
    EXPECT_TRUE(files->item(failedRow)->icon().isNull());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(files)->child(failedRow)->text(
                  QAccessible::Description),
              "");
}

// A name cut at the edge of a directory box, the file list or a drive box shows whole in a
// tooltip; a name that fits shows none.
TEST_F(MainWindow, ACutNameShowsWholeInATooltip) {
    const std::string longName = "2024-06-12 Sonnenuntergang am Meer";
    fs::create_directory(source_ / longName);
    test::WriteBytes(source_ / (longName + ".bmp"),
                     test::EncodeBmp(test::MakeTestPicture(2, 2, 24, 1), 24));
    window_->LstQuellverzeichnis->SetDirectory(source_.Path());
    const auto tooltipAt = [](QListWidget* list, const QString& text) -> QString {
        const QList<QListWidgetItem*> items = list->findItems(text, Qt::MatchExactly);
        if (items.isEmpty())
            return "(no line " + text + ")";
        const QPoint at = list->visualItemRect(items.front()).center();
        QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    const QString whole = QString::fromStdString(longName);
    EXPECT_EQ(tooltipAt(window_->LstQuellverzeichnis, whole), whole);
    EXPECT_EQ(tooltipAt(window_->LstQuelldatei, whole + ".bmp"), whole + ".bmp");
    QToolTip::hideText();
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
    EXPECT_EQ(tooltipAt(window_->LstQuellverzeichnis, "Unterordner"), "");
    EXPECT_EQ(tooltipAt(window_->LstQuelldatei, "A.bmp"), "");

    const std::string deep = "/media/benutzer/SD-KARTE-2026/DCIM/100CANON";
    window_->DrivesChanged({{"/", controls::TDriveType::dtFixed, "/: []"},
                            {deep, controls::TDriveType::dtRemovable, deep + ":"}});
    auto* drives = window_->LstQuellaufwerk;
    ASSERT_EQ(drives->count(), 2);
    EXPECT_EQ(drives->itemData(0, Qt::ToolTipRole).toString(), "");
    EXPECT_EQ(drives->itemData(1, Qt::ToolTipRole).toString(), QString::fromStdString(deep + ":"));
    EXPECT_EQ(drives->toolTip(), "") << "the box shows the root";
    drives->setCurrentIndex(1);
    EXPECT_EQ(drives->toolTip(), QString::fromStdString(deep + ":"));
}

QStringList DriveLines(const QComboBox& box) {
    QStringList lines;
    for (int i = 0; i < box.count(); ++i)
        lines << box.itemText(i);
    return lines;
}

// Real file systems mounted and unmounted while the window runs, as a stick comes and goes:
// each appears in both drive boxes, a box shows it, it unmounts although the box shows it
// (nothing holds it busy), and the box then moves to the folder that holds the mount point.
TEST_F(MainWindow, TheDriveBoxesFollowMountsAndHoldNoFileSystemBusy) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const fs::path scratch = source_ / "Laufwerke";
    fs::create_directories(scratch);
    struct TCase {
        const char* what;
        std::string prepare;  // makes the image, if any
        std::string mount;    // mounts on the point $P
        std::string unmount;
        std::string line;  // the drive line after the mount point
    };
    const std::string image = test::Quoted(scratch / "bild.img");
    const TCase cases[] = {
        {"tmpfs", "", "mount -t tmpfs -o size=4m none $P", "umount $P", ": []"},
        {"ext4 on a loop device", "truncate -s 8M " + image + " && mkfs.ext4 -q -F " + image,
         "mount -o loop " + image + " $P", "umount $P", ": []"},
        {"FAT through fusefat",
         "rm -f " + image + " && truncate -s 8M " + image + " && mkfs.fat " + image + " >/dev/null",
         "fusefat -o rw+ " + image + " $P", "fusermount -u $P", ": []"},
    };
    window_->FollowDrives(controls::SystemDrives);
    window_->DrivesChanged(controls::SystemDrives());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path point = scratch / "stick";
        fs::create_directories(point);
        const auto withPoint = [&](std::string command) {
            const std::string quoted = test::Quoted(point);
            for (std::size_t at; (at = command.find("$P")) != std::string::npos;)
                command.replace(at, 2, quoted);
            return command + " 2>&1";
        };
        std::string output;
        if ((!c.prepare.empty() && test::RunCommand(c.prepare + " 2>&1", &output) != 0) ||
            test::RunCommand(withPoint(c.mount), &output) != 0) {
            std::cout << "skipped, cannot mount " << c.what << ": " << output;
            continue;
        }
        const QString line = QString::fromStdString(point.string() + c.line);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return DriveLines(*window_->LstZiellaufwerk).contains(line) &&
                   DriveLines(*window_->LstQuellaufwerk).contains(line);
        })) << DriveLines(*window_->LstZiellaufwerk).join(", ").toStdString();
        fs::create_directory(point / "Fotos");
        window_->LstZielverzeichnis->SetDirectory(point / "Fotos");
        EXPECT_EQ(window_->LstZiellaufwerk->currentText(), line);
        const bool unmounted = test::RunCommand(withPoint(c.unmount), &output) == 0;
        EXPECT_TRUE(unmounted) << "the shown file system is busy: " << output;
        if (!unmounted)
            test::RunCommand(withPoint("umount -l $P"));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return !DriveLines(*window_->LstZiellaufwerk).contains(line); }));
        EXPECT_EQ(window_->LstZielverzeichnis->Directory(), scratch);
        // Other tests running beside this one mount file systems of their own meanwhile, so
        // the list is not compared whole: of this test's mounts, no line is left.
        const QString ownFolder = QString::fromStdString(scratch.string());
        for (const QString& left : DriveLines(*window_->LstZiellaufwerk))
            EXPECT_FALSE(left.startsWith(ownFolder)) << left.toStdString();
        std::cout << c.what << ": listed as \"" << line.toStdString()
                  << "\" while mounted, unmounted while shown, the box moved to "
                  << window_->LstZielverzeichnis->Directory() << "\n";
    }
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join("; ").toStdString();
}

// The window program started inside a mounted stick, as a terminal in the card's folder or a
// file manager starts it, with a file named relatively: once it stands, the stick unmounts
// with a plain umount while the program runs.
TEST_F(MainWindow, AProgramStartedInsideAStickLetsItUnmount) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const fs::path point = source_ / "stick";
    fs::create_directories(point);
    std::string output;
    if (test::RunCommand("mount -t tmpfs -o size=4m none " + test::Quoted(point) + " 2>&1",
                         &output) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << output;
    const fs::path folder = point / "DCIM" / "100CANON";
    fs::create_directories(folder);
    fs::copy_file(source_ / "foto.jpg", folder / "a.jpg");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        for (const int descriptor : {0, 1, 2})
            dup2(devnull, descriptor);
        if (chdir(folder.c_str()) == 0 && setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0)
            execl(TESSARO_WINDOW_EXE, TESSARO_WINDOW_EXE, "a.jpg", static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string cwdLink = "/proc/" + std::to_string(pid) + "/cwd";
    const std::string exeLink = "/proc/" + std::to_string(pid) + "/exe";
    const auto workingDirectory = [&] {
        std::error_code error;
        return fs::read_symlink(cwdLink, error);
    };
    const auto running = [&] {
        std::error_code error;
        return fs::equivalent(fs::read_symlink(exeLink, error), TESSARO_WINDOW_EXE, error);
    };
    // The program stands once it runs and has left its start folder; the bound is only for when
    // it never does.
    const bool left = QTest::qWaitFor(
        [&] {
            const fs::path now = workingDirectory();
            return running() && !now.empty() && now != folder;
        },
        60000);
    EXPECT_TRUE(left) << "still in " << workingDirectory();
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program ended early";
    const fs::path stoodIn = workingDirectory();
    const bool unmounted =
        test::RunCommand("umount " + test::Quoted(point) + " 2>&1", &output) == 0;
    EXPECT_TRUE(unmounted) << "the stick the program was started in is busy: " << output;
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    if (!unmounted)
        test::RunCommand("umount -l " + test::Quoted(point));
    if (unmounted)
        std::cout << "started in " << folder << ", the program stood in " << stoodIn
                  << " and the stick unmounted while it ran\n";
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
        "tmpfs /tmp tmpfs rw 0 0\n"
        "tmpfs /dev/shm tmpfs rw 0 0\n"
        "tmpfs /run/user/1000 tmpfs rw 0 0\n"
        "tmpfs /mnt/ram tmpfs rw 0 0\n");
    const auto drives =
        controls::ParseDrives(mounts, {{"/dev/vdb1", "ARCHIV"}, {"/dev/sr0", "Fotos 2026"}});
    std::vector<std::string> texts;
    for (const auto& drive : drives)
        texts.push_back(drive.text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "/: []", "/Daten: [archiv]", "/media/cdrom: [fotos 2026]",
                         "/media/user/USB STICK:", "/mnt/netz: server:/export/bilder",
                         "/mnt/ram: []", "/tmp: []"}));
    EXPECT_EQ(drives[5].type, controls::TDriveType::dtRAM) << "a tmpfs mounted by hand";
    EXPECT_EQ(drives[3].type, controls::TDriveType::dtRemovable);
    EXPECT_EQ(drives[4].type, controls::TDriveType::dtNetwork);
    EXPECT_EQ(drives[2].type, controls::TDriveType::dtCDROM);
    EXPECT_EQ(controls::DriveIndexOf(drives, "/Daten/Urlaub"), 1u);
    EXPECT_EQ(controls::DriveIndexOf(drives, "/Datenbank"), 0u);
}

// Mount points with the bytes the kernel escapes in its table (blank, tab, newline, backslash),
// with a backslash before digits of their own and with bytes it leaves as they are (carriage
// return, vertical tab, letters beyond ASCII); sources that start as a comment would, hold a
// blank, or are empty: each tmpfs is listed under its own mount point, and nothing else is.
TEST(Drives, ListMountPointsWhateverBytesTheirNamesHold) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const TScratchDir scratch;
    struct TCase {
        const char* what;
        std::string name;
        std::string source;
    };
    const TCase cases[] = {
        {"a blank", "Urlaub 2026", "none"},
        {"a tab", "Reiter\tzwei", "none"},
        {"a newline", "Zeile\nzwei", "none"},
        {"a backslash", "Schräg\\strich", "none"},
        {"a backslash before digits", "\\040 schon", "none"},
        {"a carriage return", "Wagen\rrücklauf", "none"},
        {"a vertical tab", "Senk\vrecht", "none"},
        {"a source that starts as a comment", "Raute", "#quelle"},
        {"a source with a blank", "Quelle", "meine quelle"},
        {"an empty source", "Leer", ""},
    };
    // Unmounts what was mounted however the test ends.
    struct TMounted {
        std::vector<fs::path> points;
        ~TMounted() {
            for (const fs::path& point : points)
                umount2(point.c_str(), MNT_DETACH);
        }
    } mounted;
    for (const TCase& c : cases) {
        const fs::path point = scratch / c.name;
        fs::create_directory(point);
        if (mount(c.source.c_str(), point.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs with " << c.what << ": " << std::strerror(errno);
        mounted.points.push_back(point);
    }
    std::map<fs::path, controls::TDrive> own;
    for (const controls::TDrive& drive : controls::SystemDrives()) {
        EXPECT_TRUE(drive.mountPoint.is_absolute()) << drive.text;
        if (drive.mountPoint.string().rfind(scratch.Path().string() + "/", 0) == 0)
            own[drive.mountPoint] = drive;
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path point = scratch / c.name;
        const auto drive = own.find(point);
        if (drive == own.end()) {
            ADD_FAILURE() << "not listed";
            continue;
        }
        EXPECT_EQ(drive->second.text, point.string() + ": []");
        EXPECT_EQ(drive->second.type, controls::TDriveType::dtRAM);
    }
    EXPECT_EQ(own.size(), std::size(cases));
}

// The two forms of the kernel's table, /proc/self/mountinfo and /proc/self/mounts, with escaped
// bytes in sources and mount points, give the same drives.
TEST(Drives, ReadEitherFormOfTheKernelsTable) {
    const std::pair<const char*, std::string> forms[] = {
        {"mountinfo",
         "25 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
         "30 25 254:17 / /Daten\\040und\\011mehr rw,relatime shared:5 - ext4 /dev/vdb1 rw\n"
         "31 25 0:40 / /mnt/netz\\134zwei rw,relatime - nfs4 server:/export/Meine\\040Bilder "
         "rw,vers=4.2\n"
         "32 25 0:41 / /mnt/Zeile\\012zwei rw,relatime - cifs //nas/Fotos\\040Archiv rw\n"
         "33 25 0:42 / /mnt/leer rw,relatime - tmpfs  rw\n"},
        {"mounts",
         "/dev/vda1 / ext4 rw 0 0\n"
         "/dev/vdb1 /Daten\\040und\\011mehr ext4 rw 0 0\n"
         "server:/export/Meine\\040Bilder /mnt/netz\\134zwei nfs4 rw,vers=4.2 0 0\n"
         "//nas/Fotos\\040Archiv /mnt/Zeile\\012zwei cifs rw 0 0\n"
         "none /mnt/leer tmpfs rw 0 0\n"},
    };
    for (const auto& [form, table] : forms) {
        SCOPED_TRACE(form);
        std::istringstream mounts(table);
        std::vector<std::string> texts;
        for (const auto& drive : controls::ParseDrives(mounts, {{"/dev/vdb1", "Mein Archiv"}}))
            texts.push_back(drive.text);
        EXPECT_EQ(texts, (std::vector<std::string>{"/: []", "/Daten und\tmehr: [mein archiv]",
                                                   "/mnt/leer: []",
                                                   "/mnt/netz\\zwei: server:/export/meine bilder",
                                                   "/mnt/Zeile\nzwei: //nas/fotos archiv"}));
    }
}

// Where the kernel names the root's device /dev/root, as it does when it mounted the root
// itself, the root is listed with the label of the device that its numbers name.
TEST(Drives, ListTheRootWithTheLabelOfItsRealDevice) {
    struct stat root {};
    ASSERT_EQ(stat("/", &root), 0);
    const std::string numbers =
        std::to_string(major(root.st_dev)) + ":" + std::to_string(minor(root.st_dev));
    std::ifstream uevent("/sys/dev/block/" + numbers + "/uevent");
    std::string line, device;
    while (std::getline(uevent, line))
        if (line.rfind("DEVNAME=", 0) == 0)
            device = "/dev/" + line.substr(8);
    if (device.empty())
        GTEST_SKIP() << "the root's device " << numbers << " is no block device in /sys";
    std::istringstream mountinfo("25 1 " + numbers + " / / rw,relatime - ext4 /dev/root rw\n");
    const auto drives = controls::ParseDrives(mountinfo, {{device, "System"}});
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].text, "/: [system]");
}

// Where the kernel's table cannot be read (in a mount namespace whose /proc is covered), the
// root is listed alone and the mount watch has no descriptor to watch, so it stays silent.
TEST(Drives, WithoutTheKernelsTableListTheRootAloneAndWatchNothing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a mount namespace of its own needs root";
    const auto notifiers = [] {
        const controls::TMountTableWatcher watcher([] {});
        return watcher.findChildren<QSocketNotifier*>().size();
    };
    const int status = test::ChildStatus([&] {
        // Private before anything is mounted: the cover must not reach the tests' namespace.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return 77;
        if (notifiers() != 1)
            return 1;
        if (mount("none", "/proc", "tmpfs", 0, "size=1m") != 0)
            return 77;
        if (controls::SystemDrives() !=
            std::vector<controls::TDrive>{{"/", controls::TDriveType::dtFixed, "/: []"}})
            return 2;
        return notifiers() == 0 ? 0 : 3;
    });
    if (status == 77)
        GTEST_SKIP() << "cannot make a mount namespace with /proc covered";
    EXPECT_EQ(status, 0) << "1: no descriptor watched with the table there, 2: more than the "
                            "root listed without it, 3: a descriptor watched without it";
}

}  // namespace
}  // namespace tessaro::ui

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
