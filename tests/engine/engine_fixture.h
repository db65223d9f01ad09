// The engine against the host seam: a fresh state and a temporary folder for every test,
// a way to run abortable operations, and self-extractor files written to disk and loaded
// by the real load sequence.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "sfx_image.h"
#include "sys/sys_host.h"
#include "zip_writer.h"

// Texts the user sees, as they must read.
extern const char TITLE[];
extern const char HEADER_CORRUPT[];
extern const char DAMAGED[];
extern const char BAD_HEADER[];
extern const char NAME_TOO_LONG[];
extern const char NO_PASSWORD[];
extern const char BAD_PASSWORD[];
extern const char BAD_METHOD[];
extern const char SEEK_ERROR[];

// Stand-ins for window and cursor handles.
extern int dialog_tag, child_tag, other_tag, wait_tag, arrow_tag;
#define DIALOG (static_cast<SysWindow>(&dialog_tag))
#define CHILD (static_cast<SysWindow>(&child_tag))
#define OTHER (static_cast<SysWindow>(&other_tag))

// A table row prints as its name in failure messages.
#define ROW_PRINTS_ITS_NAME(Row) \
    inline void PrintTo(const Row& row, std::ostream* os) { *os << row.what; }

// Engine paths use backslashes; the host seam turns them into slashes.
std::string win(const std::string& host_path);

// Runs f with start-up's resume point armed; 0 when f returned, else the abort code.
template <class F>
int guarded(F&& f) {
    armed_point = &startup_point;
    switch (RESUME_ARM(&startup_point)) {
        case 0:
            f();
            return 0;
        case ABORT_CANCEL:
            return ABORT_CANCEL;
        default:
            return ABORT_ERROR;
    }
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& relative) const { return dir + "/" + relative; }
    std::string out(const std::string& relative = std::string()) const {
        return relative.empty() ? dir + "/out" : dir + "/out/" + relative;
    }
    // The engine form of a path under the destination: backslashes throughout.
    std::string shown(const std::string& relative) const { return win(out(relative)); }

    // The work buffers and the catalogue, as the load sequence leaves them, without a file.
    void prepare_buffers();
    // Writes image to dir/name, makes it the own file and runs the load sequence with the
    // image's record as the stub's; the abort code.
    int load(const SfxImage& image, const std::string& name = "sfx.exe");
    void load_ok(const SfxImage& image, const std::string& name = "sfx.exe");
    // Frees what the load sequence allocated, so that it can run again.
    void unload();
    // An extraction run into destination (default: dir/out), as the Unzip handler starts it.
    int run(const std::string& destination = std::string());
    // Loads the image and runs it into dir/out.
    int extract(const SfxImage& image);

    // Images of an archive: the given entries, or records written by build.
    SfxImage image_of(const std::vector<ZipEntry>& entries, uint32_t flags = 0);
    SfxImage image_with(const std::function<void(ZipWriter&)>& build, uint32_t flags = 0);

    // Sweeps the faults of one operation: faulted_run(n, lasting) makes one run with the
    // N-th call failing (lasting: every call from the N-th on) and says whether the run
    // reached that call. N goes up from 1 until a run no longer does, for both kinds; the
    // sweep stops at the test's first failure, since one report is enough.
    void sweep_faults(const std::function<bool(int n, bool lasting)>& faulted_run);

    void set_password(const char* password);
    // The one error box of a failure, checked whole.
    void expect_error(const std::string& text, SysWindow owner = DIALOG);
    std::string read_error_text(ReadErrorCode code) const;

    static Bytes read_file(const std::string& path);
    static void write_file(const std::string& path, const Bytes& bytes);
    static bool exists(const std::string& path);
    static bool is_folder(const std::string& path);
    // Every file and folder below root, relative, folders with a final slash.
    static std::set<std::string> tree(const std::string& root);

    std::string dir;
    long blocks_at_start = 0;
};
