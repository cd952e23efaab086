// The batch run and tessaro-batch: target names, the order of work, what a failure leaves
// behind, and the command line's interface.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TestPictures.h"
#include "TestSupport.h"
#include "conversion/BatchRun.h"
#include "platform/system/Exception.h"

namespace tessaro::conversion {
namespace {

namespace fs = std::filesystem;
using test::Quoted;
using test::ScratchDir;

TEST(TargetName, CutsExactlyThreeCharactersAndAppendsTheExtension) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"urlaub.jpg", "bmp", "urlaub.bmp"},
        {"foto.jpeg", "bmp", "foto.jbmp"},
        {"Bild.BMP", "jpg", "Bild.jpg"},
        {"bild.bmp", "pcx", "bild.pcx"},
        {"Grüße.bmp", "jpg", "Grüße.jpg"},
        {"abcä", "pcx", "apcx"},
        {"ab", "jpg", "jpg"},
    };
    for (const auto& [name, extension, target] : cases)
        EXPECT_EQ(TargetName(name, extension), target) << name;
}

TEST(NormalizedDirectory, AppendsASlashExceptAtTheRoot) {
    EXPECT_EQ(NormalizedDirectory("/"), "/");
    EXPECT_EQ(NormalizedDirectory("/home/bilder"), "/home/bilder/");
    EXPECT_EQ(NormalizedDirectory("/home/bilder/"), "/home/bilder/");
}

class Batch : public ::testing::Test {
  protected:
    void WriteGoodBmp(const std::string& name) {
        test::WriteBytes(source_.Path() / name,
                         test::EncodeBmp(test::MakeTestPicture(9, 7, 24, 3), 24));
    }
    void WriteBadBmp(const std::string& name) {
        test::WriteBytes(source_.Path() / name, {'B', 'M', 1, 2, 3});
    }
    TBatchRequest Request(std::vector<TFileEntry> entries,
                          TConversion conversion = TConversion::ToJpeg) {
        return {source_.Path(), target_.Path(),       std::move(entries),
                conversion,     TSourceType::Bitmaps, 7};
    }
    std::vector<std::string> Targets() const { return test::FileNames(target_.Path()); }

    ScratchDir source_, target_;
};

TEST_F(Batch, ConvertsOnlySelectedEntriesInListOrder) {
    WriteGoodBmp("a.bmp");
    WriteGoodBmp("b.bmp");
    WriteGoodBmp("c.bmp");
    RunBatch(Request({{"a.bmp", true}, {"b.bmp", false}, {"c.bmp", true}}));
    EXPECT_EQ(Targets(), (std::vector<std::string>{"a.jpg", "c.jpg"}));
}

TEST_F(Batch, NothingSelectedOrNothingListedWritesNothing) {
    WriteGoodBmp("a.bmp");
    RunBatch(Request({{"a.bmp", false}}));
    RunBatch(Request({}));
    EXPECT_TRUE(Targets().empty());
}

TEST_F(Batch, TheFirstFailureEndsTheRunAndKeepsEarlierTargets) {
    WriteGoodBmp("a.bmp");
    WriteBadBmp("b.bmp");
    WriteGoodBmp("c.bmp");
    try {
        RunBatch(Request({{"a.bmp", true}, {"b.bmp", true}, {"c.bmp", true}}));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Stream-Read-Fehler");
    }
    EXPECT_EQ(Targets(), std::vector<std::string>{"a.jpg"});
}

TEST_F(Batch, ADamagedFirstFileStopsBeforeTheSecond) {
    fs::copy_file(test::CorpusDir() / "jpeg/pillow/hopper.jpg",
                  source_.Path() / "a.bmp");  // a JPEG named .bmp
    WriteGoodBmp("b.bmp");
    try {
        RunBatch(Request({{"a.bmp", true}, {"b.bmp", true}}));
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Bitmap ist ungültig");
    }
    EXPECT_TRUE(Targets().empty());
}

TEST_F(Batch, ReportsMissingSourcesAndUncreatableTargetsWithTheirPaths) {
    try {
        RunBatch(Request({{"fehlt.bmp", true}}));
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Datei " + (source_.Path() / "fehlt.bmp").string() +
                                   " kann nicht geöffnet werden");
    }

    WriteGoodBmp("a.bmp");
    const fs::path readOnly = target_.Path() / "a.jpg";
    test::WriteBytes(readOnly, {1, 2, 3});
    fs::permissions(readOnly, fs::perms::owner_read);
    try {
        RunBatch(Request({{"a.bmp", true}}));
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Datei " + readOnly.string() + " kann nicht erstellt werden");
    }
    EXPECT_EQ(test::ReadBytes(readOnly), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(Targets(), std::vector<std::string>{"a.jpg"});
}

TEST_F(Batch, AnEmptyBitmapGivesAnEmptyTargetAndReplacesAnOldOne) {
    test::WriteBytes(source_.Path() / "leer.bmp", {});
    test::WriteBytes(target_.Path() / "leer.jpg", {7, 7});
    RunBatch(Request({{"leer.bmp", true}}));
    EXPECT_EQ(fs::file_size(target_.Path() / "leer.jpg"), 0u);
}

TEST_F(Batch, SourceAndTargetMayBeTheSameFolder) {
    WriteGoodBmp("a.bmp");
    TBatchRequest request = Request({{"a.bmp", true}});
    request.targetDirectory = request.sourceDirectory;
    RunBatch(request);
    EXPECT_TRUE(fs::exists(source_.Path() / "a.jpg"));
}

TEST_F(Batch, AnEmptyDirectoryIsRefusedNotTakenForTheRoot) {
    WriteGoodBmp("a.bmp");
    for (const bool emptySource : {true, false}) {
        TBatchRequest request = Request({{"a.bmp", true}});
        (emptySource ? request.sourceDirectory : request.targetDirectory).clear();
        try {
            RunBatch(request);
            FAIL();
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), "Ungültiger Dateiname");
        }
    }
    EXPECT_TRUE(Targets().empty());
}

// tessaro-batch, run as a user would run it.
class BatchCommand : public Batch {
  protected:
    int RunCli(const std::string& arguments, std::string* errors = nullptr,
               const std::string& limits = "") {
        const fs::path errorFile =
            target_.Path().parent_path() / (target_.Path().filename().string() + ".err");
        const std::string command =
            "bash -c " +
            Quoted(limits + "exec " + std::string(TESSARO_BATCH_EXE) + " " + arguments) + " 2>" +
            Quoted(errorFile);
        const int status = test::RunCommand(command);
        if (errors) {
            const auto bytes = test::ReadBytes(errorFile);
            errors->assign(bytes.begin(), bytes.end());
        }
        fs::remove(errorFile);
        return status;
    }
    std::string Dirs() const { return Quoted(source_.Path()) + " " + Quoted(target_.Path()); }
};

TEST_F(BatchCommand, UsageErrorsExitWithTwo) {
    for (const char* arguments :
         {"", "--to gif a b", "--to bmp --from bmp a b", "--to jpeg --from jpeg a b",
          "--to pcx --seed x a b", "--to pcx a", "--from bmp a b"}) {
        std::string errors;
        EXPECT_EQ(RunCli(arguments, &errors), 2) << arguments;
        EXPECT_EQ(errors.rfind("Aufruf: tessaro-batch", 0), 0u) << arguments;
    }
}

TEST_F(BatchCommand, WithoutNamesConvertsWhatTheFileListWouldShow) {
    WriteGoodBmp("b.BMP");
    WriteGoodBmp("a.bmp");
    WriteGoodBmp(".versteckt.bmp");
    test::WriteBytes(source_.Path() / "x.jpg", {});
    std::string errors;
    EXPECT_EQ(RunCli("--to pcx " + Dirs(), &errors), 0);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(Targets(), (std::vector<std::string>{"a.pcx", "b.pcx"}));
}

TEST_F(BatchCommand, AFailurePrintsTheErrorBoxTextAndExitsWithOne) {
    WriteGoodBmp("a.bmp");
    test::WriteBytes(source_.Path() / "b.jpg", {'B', 'M', 0, 0});
    std::string errors;
    EXPECT_EQ(RunCli("--to bmp " + Dirs() + " b.jpg", &errors), 1);
    EXPECT_EQ(errors, "JPEG-Fehler #52.\n");
    EXPECT_EQ(RunCli("--to pcx --from jpeg " + Dirs() + " b.jpg", &errors), 1);
    EXPECT_EQ(errors, "JPEG-Fehler #52.\n");
    EXPECT_TRUE(Targets().empty());
}

// A write the file system refuses (here a file-size limit of 1 KiB) is reported and leaves the
// older target intact and no temporary file.
TEST_F(BatchCommand, AFailedWriteLeavesTheOldTargetAndNoStrayFile) {
    test::WriteBytes(source_.Path() / "gross.bmp",
                     test::EncodeBmp(test::MakeTestPicture(300, 200, 24, 5), 24));
    for (const char* conversion : {"jpeg", "pcx"}) {
        SCOPED_TRACE(conversion);
        const fs::path old =
            target_.Path() / (conversion == std::string("jpeg") ? "gross.jpg" : "gross.pcx");
        test::WriteBytes(old, {1, 2, 3});
        std::string errors;
        EXPECT_EQ(RunCli(std::string("--to ") + conversion + " " + Dirs() + " gross.bmp", &errors,
                         "ulimit -f 1; trap '' XFSZ; "),
                  1);
        EXPECT_EQ(errors, "Stream-Write-Fehler.\n");
        EXPECT_EQ(test::ReadBytes(old), (std::vector<std::uint8_t>{1, 2, 3}));
        fs::remove(old);
        EXPECT_TRUE(Targets().empty());
    }
}

}  // namespace
}  // namespace tessaro::conversion
