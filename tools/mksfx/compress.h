// Compression of files on all cores. Each file is cut into chunks of CHUNK_SIZE bytes;
// workers read and deflate chunks in any order, the caller takes the results in file
// order. A chunk's deflate data depends on its bytes and the level alone (a chunk that
// does not compress goes through level 1), so the output is the same whatever the number
// of workers. Memory: a bounded number of chunks in
// flight, whatever the sizes of the files.
#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common.h"

// Each chunk starts without the previous one's 32 KiB of history: on 42 MB of large files
// that costs 0.06 % against compressing each file whole.
enum : uint32_t { CHUNK_SIZE = 4u << 20 };

struct ChunkJob {
    std::string path;     // file to read
    uint64_t offset = 0;  // of the chunk in the file
    uint32_t length = 0;
    bool last = true;     // last chunk of its file: its deflate data ends the stream
};

struct ChunkResult {
    Bytes raw;            // the chunk's bytes
    Bytes packed;         // its deflate data (level > 0): a stream of its own when `last`,
                          // else blocks that continue with the next chunk's, byte aligned
    std::string error;    // what went wrong while reading or compressing
    bool ready = false;
};

class ChunkPipeline {
public:
    // Starts `workers` threads over `jobs`, deflating at `level` (0: only reading).
    ChunkPipeline(std::vector<ChunkJob> jobs, int level, unsigned workers);
    ~ChunkPipeline();  // stops and joins the workers, also when results were left
    // The result of the next job in order; valid until the next call. Fails with the
    // chunk's error.
    ChunkResult& next();

private:
    void work();
    void stop_workers();   // joins every worker started
    std::vector<ChunkJob> jobs_;
    int level_;
    std::vector<ChunkResult> slots_;  // job k lives in slot k % slots_.size()
    size_t next_job_ = 0;             // next job a worker takes
    size_t taken_ = 0;                // results handed to the caller
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
};

// The number of workers to use by default: one per core.
unsigned default_workers();
