// The last-error record: what is recorded, what survives a later success, the stack capture.
#include <gtest/gtest.h>

#include "oblib_error.h"
#include "oblib_file.h"
#include "temp_root.h"

namespace {

int Recurse(int depth) {
    if (depth == 0) {
        OBLIBLastErrorSet(ERR_IO_FAILED, "deep.c", 7);
        return OBLIBLastErrorFrameCount();
    }
    volatile int keep = Recurse(depth - 1);  // not a tail call
    return keep;
}

TEST(LastError, NothingRecordedBeforeTheFirstFailure) {
    // Each test runs in a process of its own under CTest.
    EXPECT_EQ(OBLIBLastErrorGet(), 0);
    EXPECT_EQ(OBLIBLastErrorFile(), nullptr);
    EXPECT_EQ(OBLIBLastErrorLine(), 0);
}

TEST(LastError, FailureCodeSurvivesALaterSuccess) {
    EXPECT_EQ(OBLIBFileGetKeyValue(nullptr, "k", nullptr, 0, 0), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    ASSERT_NE(OBLIBLastErrorFile(), nullptr);
    EXPECT_STREQ(OBLIBLastErrorFile(), "file_get_key_value.cc");
    EXPECT_GT(OBLIBLastErrorLine(), 0);
    orbo::test::TempRoot root;
    EXPECT_EQ(OBLIBFileLockCheckDir(), 0);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
}

TEST(LastError, CodeOnlyFormHasNoLocation) {
    OBLIBLastErrorSet(ERR_OPEN_FAILED, "somewhere.c", 12);
    OBLIBLastErrorSetCode(ERR_IO_FAILED);
    EXPECT_EQ(OBLIBLastErrorGet(), 0x0A00);
    EXPECT_EQ(OBLIBLastErrorFile(), nullptr);
    EXPECT_EQ(OBLIBLastErrorLine(), 0);
}

TEST(LastError, StackCaptureIsBoundedAndReplaced) {
    int deep = Recurse(200);
    EXPECT_GT(deep, 0);
    EXPECT_LE(deep, 64);
    // A second recording replaces the first stack text (the sanitizer build would report the
    // first block as leaked otherwise).
    OBLIBLastErrorSet(ERR_WRITE_FAILED, "again.c", 1);
    EXPECT_GT(OBLIBLastErrorFrameCount(), 0);
    EXPECT_LE(OBLIBLastErrorFrameCount(), 64);
    testing::internal::CaptureStdout();
    OBLIBLastErrorBacktracePrint();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), OBLIBLastErrorFrameCount());
    OBLIBLastErrorBacktraceFree();
}

TEST(LastError, CodesKeepTheirSixteenBitValues) {
    OBLIBLastErrorSetCode(ERR_BAD_PATH);
    EXPECT_EQ(OBLIBLastErrorGet(), 0xBE00);
    EXPECT_GT(OBLIBLastErrorGet(), 0);
}

}  // namespace

extern "C" int orbo_c_interface_compiles(void);

namespace {

TEST(CInterface, HeadersWorkFromC) {
    orbo::test::TempRoot root;
    orbo_c_interface_compiles();
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OPEN_FAILED);
}

}  // namespace
