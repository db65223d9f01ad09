// A fault sweep over the system seam: the N-th call of one operation fails, once or from
// then on, for N = 1, 2, ... across the load sequence and one small extraction (folder,
// stored, deflated, encrypted and empty entries), until the run no longer reaches an N-th
// call. Every faulted run ends with at most one error box whose text names the failure,
// releases every block and handle, and writes nothing outside the destination folder.
#include <algorithm>
#include <filesystem>

#include "core/state.h"
#include "engine_fixture.h"
#include "startup/startup.h"

namespace {

const char PASSWORD[] = "sweep";

std::vector<ZipEntry> sweep_entries() {
    ZipEntry folder{"docs/", pattern(5000, 5)};   // data passed over unread, with a skip
    ZipEntry stored{"docs/stored.txt", pattern(3000, 7)};
    ZipEntry deflated{"docs/deep/deflated.txt", Bytes(9000, 'z')};
    deflated.method = 8;
    ZipEntry secret{"secret.txt", to_bytes("a secret, a secret, a secret")};
    secret.method = 8;
    secret.password = PASSWORD;
    ZipEntry empty{"empty.txt", Bytes()};
    return {folder, stored, deflated, secret, empty};
}

class FaultSweep;

struct FaultCase {
    const char* what;
    HostOp op;
    // The error texts a failure of this operation may show (with the test's paths, once
    // the program is loaded).
    std::function<std::vector<std::string>(const FaultSweep&)> texts;
    // Some failures cost nothing: the run carries on and ends well.
    bool may_carry_on = false;
};
ROW_PRINTS_ITS_NAME(FaultCase)

class FaultSweep : public EngineTest, public ::testing::WithParamInterface<FaultCase> {
public:
    using EngineTest::read_error_text;
    using EngineTest::shown;
};

std::vector<std::string> with_paths(const char* before, const char* after,
                                    const std::vector<std::string>& paths, const FaultSweep& t) {
    std::vector<std::string> texts;
    for (const auto& p : paths) texts.push_back(before + t.shown(p) + after);
    return texts;
}

// Every folder on the way to the deepest one, from the root down: make_folders tests each.
std::vector<std::string> mkdir_texts(const FaultSweep& t) {
    std::string deepest = t.shown("docs/deep");
    std::vector<std::string> texts;
    for (size_t at = 1; at <= deepest.size(); ++at)
        if (at == deepest.size() || deepest[at] == '\\')
            texts.push_back("Could not create \"" + deepest.substr(0, at) +
                            "\" - unzip operation cancelled.");
    return texts;
}

const std::vector<std::string> FILES = {"docs/stored.txt", "docs/deep/deflated.txt",
                                        "secret.txt", "empty.txt"};

TEST_P(FaultSweep, EveryFailureEndsCleanly) {
    const FaultCase& c = GetParam();
    SfxImage image = image_of(sweep_entries());
    sweep_faults([&](int n, bool lasting) {
        std::filesystem::remove_all(out());
        std::set<std::string> before = tree(dir);
        before.insert("sfx.exe");
        long blocks = host.live_blocks;
        host_reset();
        set_password(PASSWORD);
        host_fail(c.op, n, lasting);
        int code = load(image);
        const std::vector<std::string> allowed = c.texts(*this);
        if (code == 0) code = run();
        bool hit = host.calls[c.op] >= n;
        std::vector<HostBox> boxes = host.boxes;
        unload();
        sys_free(session.password);
        session.password = nullptr;
        EXPECT_EQ(host.live_blocks, blocks) << "blocks left allocated";
        EXPECT_EQ(host.open_files, 0) << "files left open";
        std::set<std::string> after = tree(dir);
        for (const auto& p : after)
            EXPECT_TRUE(before.count(p) || p.rfind("out/", 0) == 0) << "written outside: " << p;
        if (!hit) {
            // The run no longer reaches the N-th call: it is the clean run.
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(boxes.empty()) << boxes[0].text;
            EXPECT_EQ(read_file(out("docs/deep/deflated.txt")), Bytes(9000, 'z'));
            return false;
        }
        if (c.may_carry_on && code == 0) {
            EXPECT_TRUE(boxes.empty()) << boxes[0].text;
            return true;
        }
        EXPECT_EQ(code, ABORT_ERROR);
        EXPECT_EQ(boxes.size(), 1u);
        if (boxes.size() != 1u) return true;
        EXPECT_EQ(boxes[0].type, uint32_t{SYS_MB_ICONERROR});
        EXPECT_EQ(boxes[0].title, TITLE);
        EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), boxes[0].text) != allowed.end())
            << boxes[0].text;
        return true;
    });
}

INSTANTIATE_TEST_SUITE_P(Seam, FaultSweep, ::testing::Values(
    FaultCase{"open", HOST_OPEN, [](const FaultSweep&) {
                  return std::vector<std::string>{HEADER_CORRUPT};
              }},
    FaultCase{"create", HOST_CREATE, [](const FaultSweep& t) {
                  return with_paths("Can't create output file: ", "", FILES, t);
              }},
    FaultCase{"read", HOST_READ, [](const FaultSweep& t) {
                  // the load sequence's reads, then the walk's
                  std::vector<std::string> texts = {HEADER_CORRUPT, DAMAGED};
                  for (ReadErrorCode code : {READ_EXACT, READ_DATA, READ_LOCAL_HEADER,
                                             READ_CENTRAL_HEADER, READ_END_RECORD, READ_SIGNATURE,
                                             READ_CRYPT_HEADER})
                      texts.push_back(t.read_error_text(code));
                  return texts;
              }},
    FaultCase{"write", HOST_WRITE, [](const FaultSweep& t) {
                  return with_paths("Error writing to ", ".  Possible cause: disk full.", FILES, t);
              }},
    FaultCase{"seek", HOST_SEEK, [](const FaultSweep&) {
                  return std::vector<std::string>{HEADER_CORRUPT, DAMAGED, SEEK_ERROR};
              }},
    // Passing over an entry's extra field, a folder's data, data descriptors and the
    // central directory.
    FaultCase{"skip", HOST_SKIP, [](const FaultSweep&) {
                  return std::vector<std::string>{SEEK_ERROR};
              }},
    FaultCase{"allocate", HOST_ALLOC, [](const FaultSweep&) {
                  return std::vector<std::string>{HEADER_CORRUPT, "not enough memory"};
              }},
    FaultCase{"create_folder", HOST_CREATE_FOLDER, mkdir_texts},
    // A search that finds nothing sends make_folders to create a folder, which fails where
    // the folder exists; a file that seems missing is not asked about.
    FaultCase{"find", HOST_FIND, mkdir_texts, true},
    // The file times are best effort: the file stays as written.
    FaultCase{"set_file_times", HOST_SET_TIMES, [](const FaultSweep&) {
                  return std::vector<std::string>{};
              }, true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.what); });

}  // namespace
