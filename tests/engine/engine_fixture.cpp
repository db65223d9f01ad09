/*
 * Shared fixture for the engine tests. SetUp resets the host fakes, the process state, the
 * progress record and the configuration, allocates the text buffers and makes a fresh temporary
 * folder. TearDown shuts the engine down and checks that the block and open-file counts are back
 * to where they started before it removes the folder. Tests build images either from ZipEntry
 * lists or from a ZipWriter callback. load writes the image to disk, points startup.module_path at
 * it and calls sfx_load, and run then sets the destination and calls run_extraction, so load must
 * come before run.
 */
#include "engine_fixture.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "codec/crc32.h"
#include "codec/inflate.h"
#include "codec/zipcrypto.h"
#include "core/catalog.h"
#include "core/state.h"
#include "extract/extract.h"
#include "extract/stream.h"
#include "startup/layout.h"
#include "startup/startup.h"
#include "startup/startup_host.h"
#include "startup/startup_internal.h"
#include "ui/progress_host.h"
#include "ui/ui.h"

// These are the expected box texts, compared verbatim with every space, against what the engine
// shows.
const char TITLE[] = "Tarvik Self-Extractor";
const char HEADER_CORRUPT[] =
    "Tarvik Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
const char DAMAGED[] =
    "Zip file is damaged, truncated, or has been changed since it was created.   If you "
    "downloaded this file, try downloading again.";
const char BAD_HEADER[] = "Invalid ZIP header.  Possible cause: file transfer error.";
const char NAME_TOO_LONG[] =
    "Zip contains filenames longer than are allowed by\nWindows. Tarvik Self-Extractor "
    "cannot process this\nZip file.";
const char NO_PASSWORD[] = "No password specified";
const char BAD_PASSWORD[] = "Incorrect password specified";
const char BAD_METHOD[] = "Unsupported compression method";
const char SEEK_ERROR[] = "I/O error on file.  Possible cause: file transfer error.";

// Only the addresses of these are used, as distinct handles such as the cursors set in SetUp.
int dialog_tag, child_tag, other_tag, wait_tag, arrow_tag;

// Separators are swapped one for one: "a/b/c" becomes "a\b\c".
std::string win(const std::string& host_path) {
    std::string p = host_path;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

void EngineTest::SetUp() {
    host_reset();
    // The baseline is taken after host_reset, and TearDown compares the live block count against
    // it.
    blocks_at_start = host.live_blocks;
    reset_process_state();
    progress_record_reset();
    platform_record = PlatformRecord();
    SfxConfig fresh = {SFX_MARKER_BYTES, 0, 0, 0, 0, 0, 0, {0}, 0, {0}, 0, {0}};
    sfx_config = fresh;
    startup.wait_cursor = &wait_tag;
    startup.arrow_cursor = &arrow_tag;
    ASSERT_TRUE(allocate_text_buffers());

    // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's writable buffer.
    std::string templ = testing::TempDir() + "tarvik-engine-XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir = templ;
}

void EngineTest::TearDown() {
    shutdown();
    EXPECT_EQ(host.live_blocks, blocks_at_start) << "blocks left allocated";
    EXPECT_EQ(host.open_files, 0) << "files left open";
    // dir stays empty when SetUp failed before mkdtemp, and then there is nothing to remove.
    if (!dir.empty()) std::filesystem::remove_all(dir);
}

void EngineTest::prepare_buffers() {
    // The signatures and the CRC table come before the work buffers and the catalogue. Running the
    // unpack through guarded turns an abort into a returned code.
    assemble_zip_signatures();
    crc32_build_table();
    ASSERT_TRUE(allocate_work_buffers());
    ASSERT_EQ(guarded([] { unpack_catalog(); }), 0);
    ASSERT_TRUE(host.boxes.empty());
}

int EngineTest::load(const SfxImage& image, const std::string& name) {
    write_file(path(name), image.bytes);
    // snprintf cuts any path longer than module_path.
    snprintf(startup.module_path, sizeof startup.module_path, "%s", path(name).c_str());
    sfx_config = image.config;
    return guarded([] { sfx_load(); });
}

void EngineTest::load_ok(const SfxImage& image, const std::string& name) {
    int code = load(image, name);
    // On failure the first box's text is shown as the reason.
    ASSERT_EQ(code, 0) << (host.boxes.empty() ? std::string() : host.boxes[0].text);
    ASSERT_TRUE(host.boxes.empty());
}

void EngineTest::unload() {
    release_buffers();
    sys_free(catalog_block);
    // Each pointer is cleared after freeing, so nothing later sees a freed block.
    catalog_block = nullptr;
    sys_free(startup.startup_message);
    startup.startup_message = nullptr;
}

int EngineTest::run(const std::string& destination) {
    std::string d = destination.empty() ? out() : destination;
    snprintf(session.destination, sizeof session.destination, "%s", d.c_str());
    main_dialog = DIALOG;
    // The counters are zeroed so a second run in the same test starts from nothing.
    session.files_done = session.bytes_done = session.progress_mark = 0;
    return run_extraction();
}

int EngineTest::extract(const SfxImage& image) {
    load_ok(image);
    // An ASSERT inside load_ok only leaves load_ok itself, hence this check. -1 reports the failed
    // load.
    if (HasFatalFailure()) return -1;
    return run();
}

SfxImage EngineTest::image_of(const std::vector<ZipEntry>& entries, uint32_t flags) {
    SfxLayout layout;
    layout.flags = flags;
    // The zip is built at the layout's zip offset, so the offsets inside it match its place in the
    // image.
    ZipWriter w = zip_of(layout.zip_offset(), entries);
    layout.zip = w.bytes();
    layout.end_record_offset = w.end_offset;
    layout.total_size = w.total_size;
    return build_sfx(layout);
}

SfxImage EngineTest::image_with(const std::function<void(ZipWriter&)>& build, uint32_t flags) {
    SfxLayout layout;
    layout.flags = flags;
    ZipWriter w(layout.zip_offset());
    build(w);
    layout.zip = w.bytes();
    layout.end_record_offset = w.end_offset;
    layout.total_size = w.total_size;
    return build_sfx(layout);
}

void EngineTest::set_password(const char* password) {
    // Any earlier password is freed first. The +1 makes room for the terminator.
    sys_free(session.password);
    session.password = static_cast<char*>(sys_alloc(static_cast<uint32_t>(strlen(password) + 1)));
    strcpy(session.password, password);
}

void EngineTest::expect_error(const std::string& text, SysWindow owner) {
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, text);
    EXPECT_EQ(host.boxes[0].title, TITLE);
    EXPECT_EQ(host.boxes[0].type, uint32_t{SYS_MB_ICONERROR});
    EXPECT_EQ(host.boxes[0].owner, owner);
}

// For each mode, N counts up from 1 until faulted_run reports that the fault was not reached or a
// failure occurs, and each mode must be hit at least once. For an operation reached by 3 calls,
// runs n=1..3 hit and n=4 does not, so runs_hit ends at 3.
void EngineTest::sweep_faults(const std::function<bool(int n, bool lasting)>& faulted_run) {
    for (bool lasting : {false, true}) {
        SCOPED_TRACE(lasting ? "every call from the N-th on fails" : "the N-th call fails");
        int runs_hit = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE("call " + std::to_string(n));
            const bool hit = faulted_run(n, lasting);
            if (hit) ++runs_hit;
            if (!hit || HasFailure()) break;
        }
        EXPECT_GT(runs_hit, 0) << "the sweep never reached the operation";
        if (HasFailure()) return;
    }
}

std::string EngineTest::read_error_text(ReadErrorCode code) const {
    // The message carries the module path and the numeric read code in angle brackets.
    return std::string("Error reading ") + startup.module_path +
           ".  Possible cause: bad disk or file transfer error. <" + std::to_string(code) + ">";
}

Bytes EngineTest::read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The whole file is read as bytes. A missing file gives empty Bytes.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void EngineTest::write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool EngineTest::exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool EngineTest::is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Paths are relative to root, and folders get a trailing '/'. A missing root gives an empty set.
std::set<std::string> EngineTest::tree(const std::string& root) {
    std::set<std::string> found;
    if (!is_folder(root)) return found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        std::string rel = std::filesystem::relative(e.path(), root).string();
        found.insert(e.is_directory() ? rel + "/" : rel);
    }
    return found;
}
