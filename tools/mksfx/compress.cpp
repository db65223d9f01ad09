#include "compress.h"

#include <libdeflate.h>

#include <algorithm>
#include <system_error>

#include "codec/deflate_format.h"

namespace {

// Bit reader over a whole deflate stream, least significant bit first (RFC 1951 3.1.1).
// Bits past the end read as zero; taking them is an error.
struct BitReader {
    const uint8_t* data;
    size_t size;
    uint64_t pos = 0;
    // The next n (at most 25) bits, not taken.
    uint32_t peek(int n) const {
        const size_t at = size_t(pos >> 3);
        uint32_t window = 0;
        if (at + 4 <= size)
            window = get32(data + at);
        else
            for (size_t i = 0; at + i < size; ++i) window |= uint32_t(data[at + i]) << (8 * i);
        return window >> (pos & 7) & ((1u << n) - 1);
    }
    void take(int n) {
        pos += uint64_t(n);
        if (pos > uint64_t(size) * 8) fail("internal error: deflate data ends inside a block");
    }
    uint32_t bits(int n) {
        const uint32_t v = n ? peek(n) : 0;
        take(n);
        return v;
    }
};

// A canonical Huffman code as counts per length and symbols in code order, with a table
// of the codes up to FAST_BITS long indexed by the next bits of the stream; longer codes
// are decoded a bit at a time.
enum { FAST_BITS = 12 };
struct Code {
    uint16_t count[16] = {};
    uint16_t symbol[DEFLATE_FIXED_LITLEN_CODES] = {};
    uint16_t fast[1 << FAST_BITS] = {};   // symbol << 4 | length; 0: a longer code
};

void build_code(Code& code, const uint8_t* lengths, int n) {
    uint16_t offset[16] = {};
    std::fill(std::begin(code.count), std::end(code.count), 0);
    std::fill(std::begin(code.fast), std::end(code.fast), 0);
    for (int s = 0; s < n; ++s) code.count[lengths[s]]++;
    code.count[0] = 0;
    for (int len = 1; len < 15; ++len) offset[len + 1] = uint16_t(offset[len] + code.count[len]);
    for (int s = 0; s < n; ++s)
        if (lengths[s]) code.symbol[offset[lengths[s]]++] = uint16_t(s);
    // The codes in order of length and then value are consecutive numbers; a code is read
    // from the stream most significant bit first, so the table's index is its reverse.
    uint32_t next = 0;
    int index = 0;
    for (int len = 1; len <= FAST_BITS; ++len) {
        for (int i = 0; i < code.count[len]; ++i, ++next, ++index) {
            uint32_t reversed = 0;
            for (int b = 0; b < len; ++b) reversed |= (next >> b & 1) << (len - 1 - b);
            for (uint32_t fill = reversed; fill < (1u << FAST_BITS); fill += 1u << len)
                code.fast[fill] = uint16_t(code.symbol[index] << 4 | len);
        }
        next <<= 1;
    }
}

int decode(BitReader& in, const Code& code) {
    const uint16_t entry = code.fast[in.peek(FAST_BITS)];
    if (entry) {
        in.take(entry & 15);
        return entry >> 4;
    }
    int value = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
        value |= int(in.bits(1));
        const int count = code.count[len];
        if (value - first < count) return code.symbol[index + value - first];
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    fail("internal error: invalid code in deflate data");
}

void skip_symbols(BitReader& in, const Code& literals, const Code& distances) {
    for (;;) {
        const int symbol = decode(in, literals);
        if (symbol < 256) continue;
        if (symbol == 256) return;
        if (symbol >= DEFLATE_FIRST_LENGTH + DEFLATE_LENGTH_CODES)
            fail("internal error: invalid length in deflate data");
        in.bits(DEFLATE_LENGTH_EXTRA[symbol - DEFLATE_FIRST_LENGTH]);
        const int distance = decode(in, distances);
        if (distance >= DEFLATE_MAX_DIST_CODES) fail("internal error: invalid distance in deflate data");
        in.bits(DEFLATE_DIST_EXTRA[distance]);
    }
}

void skip_dynamic_block(BitReader& in) {
    const int literal_count = int(in.bits(5)) + 257;  // HLIT
    const int distance_count = int(in.bits(5)) + 1;   // HDIST
    const int length_codes = int(in.bits(4)) + 4;     // HCLEN
    uint8_t lengths[320] = {};
    for (int i = 0; i < length_codes; ++i) lengths[DEFLATE_CODE_LENGTH_ORDER[i]] = uint8_t(in.bits(3));
    Code length_code;
    build_code(length_code, lengths, DEFLATE_CODE_LENGTH_CODES);
    std::fill(std::begin(lengths), std::end(lengths), 0);
    for (int i = 0; i < literal_count + distance_count;) {
        const int symbol = decode(in, length_code);
        if (symbol < 16) {
            lengths[i++] = uint8_t(symbol);
            continue;
        }
        uint8_t value = 0;
        int repeat;
        if (symbol == 16) {
            if (i == 0) fail("internal error: repeat without a length in deflate data");
            value = lengths[i - 1];
            repeat = 3 + int(in.bits(2));
        } else {
            repeat = symbol == 17 ? 3 + int(in.bits(3)) : 11 + int(in.bits(7));
        }
        if (i + repeat > literal_count + distance_count)
            fail("internal error: too many code lengths in deflate data");
        while (repeat--) lengths[i++] = value;
    }
    Code literals, distances;
    build_code(literals, lengths, literal_count);
    build_code(distances, lengths + literal_count, distance_count);
    skip_symbols(in, literals, distances);
}

void skip_fixed_block(BitReader& in) {
    static const Code* const codes = [] {
        static Code fixed[2];
        uint8_t lengths[DEFLATE_FIXED_LITLEN_CODES];
        for (int s = 0; s < DEFLATE_FIXED_LITLEN_CODES; ++s) lengths[s] = deflate_fixed_litlen_length(s);
        build_code(fixed[0], lengths, DEFLATE_FIXED_LITLEN_CODES);
        std::fill(lengths, lengths + DEFLATE_FIXED_DIST_CODES, uint8_t(DEFLATE_FIXED_DIST_LENGTH));
        build_code(fixed[1], lengths, DEFLATE_FIXED_DIST_CODES);
        return fixed;
    }();
    skip_symbols(in, codes[0], codes[1]);
}

// Bit positions in a deflate stream that ends in a final block: where the final block's
// header starts and where the block ends (after its end-of-block code).
struct FinalBlock {
    uint64_t header_bit;
    uint64_t end_bit;
};

// Walks the blocks of a well-formed deflate stream (one this program made) and finds its
// final block. Fails on data that is not such a stream.
FinalBlock find_final_block(const uint8_t* data, size_t size) {
    BitReader in{data, size};
    for (;;) {
        const uint64_t header = in.pos;
        const bool final = in.bits(1) != 0;  // BFINAL
        switch (in.bits(2)) {                 // BTYPE
        case 0: {                             // stored: byte aligned LEN, NLEN, bytes
            in.pos = align_up(in.pos, 8);
            const uint32_t length = in.bits(16);
            in.bits(16);
            in.pos += uint64_t(length) * 8;
            if (in.pos > uint64_t(size) * 8) fail("internal error: stored block cut off");
            break;
        }
        case 1: skip_fixed_block(in); break;
        case 2: skip_dynamic_block(in); break;
        default: fail("internal error: block type 3 in deflate data");
        }
        if (final) return FinalBlock{header, in.pos};
    }
}

// Deflates `data` with `compressor` (made for a level of 1..12). Unless `last`, the data's
// final block is turned into an ordinary one and an empty stored block follows, so that
// the stream goes on, byte aligned, with what comes next.
Bytes deflate_chunk(libdeflate_compressor* compressor, const uint8_t* data, size_t size,
                    bool last) {
    Bytes out(libdeflate_deflate_compress_bound(compressor, size) + 8);
    const size_t n = libdeflate_deflate_compress(compressor, data, size, out.data(), out.size());
    if (n == 0) fail("internal error: libdeflate found no room for its output");
    out.resize(n);
    if (last) return out;
    // Clear BFINAL; after the block's end-of-block code comes the 3-bit header of an
    // empty stored block (BFINAL 0, BTYPE 00), zero bits up to the byte boundary, then
    // LEN 0000 and NLEN FFFF. The bits after the end-of-block code are zero already.
    const FinalBlock block = find_final_block(out.data(), out.size());
    out[block.header_bit >> 3] &= uint8_t(~(1u << (block.header_bit & 7)));
    out.resize(size_t(align_up(block.end_bit + 3, 8) / 8), 0);
    out.insert(out.end(), {0x00, 0x00, 0xFF, 0xFF});
    return out;
}

// Data that does not compress (media, archives, random bytes) costs the near-optimal
// levels as much time as any other and gains them nothing. A sample of the chunk,
// SAMPLE_PIECES pieces of SAMPLE_PIECE bytes spread over it, is deflated at level 1
// first; a chunk whose sample does not shrink below SAMPLE_KEPT_PERCENT of its size is
// deflated at level 1 whole. The choice depends on the chunk's bytes alone.
enum : size_t { SAMPLE_PIECE = 16384, SAMPLE_PIECES = 4, SAMPLE_KEPT_PERCENT = 97 };

bool compresses(libdeflate_compressor* fast, const uint8_t* data, size_t size) {
    Bytes sample;
    if (size <= SAMPLE_PIECE * SAMPLE_PIECES) {
        sample.assign(data, data + size);
    } else {
        const size_t step = (size - SAMPLE_PIECE) / (SAMPLE_PIECES - 1);
        for (size_t i = 0; i < SAMPLE_PIECES; ++i)
            sample.insert(sample.end(), data + i * step, data + i * step + SAMPLE_PIECE);
    }
    Bytes out(libdeflate_deflate_compress_bound(fast, sample.size()));
    const size_t n = libdeflate_deflate_compress(fast, sample.data(), sample.size(), out.data(),
                                                 out.size());
    return n != 0 && n * 100 < sample.size() * SAMPLE_KEPT_PERCENT;
}

// libdeflate's level 10 settles the costs its parser works with over the data it sees,
// and a short chunk ends before they have settled: against level 11 it leaves 1.1 % on
// half a megabyte of a table of numbers, 0.7 % on 1 MiB and 0.2 % on 4 MiB (text: 0.1 %,
// 0.05 %, 0.02 %), for the same 7 to 25 % more time at any length. So level 10 deflates
// chunks of less than SHORT_CHUNK bytes at level 11, where the time buys the most.
enum : uint32_t { SHORT_CHUNK = 1u << 20, SETTLING_LEVEL = 10, SHORT_CHUNK_LEVEL = 11 };

}  // namespace

unsigned default_workers() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

ChunkPipeline::ChunkPipeline(std::vector<ChunkJob> jobs, int level, unsigned workers)
    : jobs_(std::move(jobs)), level_(level) {
    workers = std::max(1u, std::min<unsigned>(workers, unsigned(std::max<size_t>(jobs_.size(), 1))));
    // Results are taken in order: with four slots a thread, workers go on past a chunk
    // that takes long instead of waiting for it (two cost about 5 % of the wall time).
    slots_.resize(size_t(workers) * 4);
    try {
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back(&ChunkPipeline::work, this);
    } catch (const std::system_error& e) {
        // No destructor runs for a constructor that throws: the workers already started
        // must be stopped here.
        stop_workers();
        fail("cannot start " + std::to_string(workers) + " compression threads (" + e.what() +
             "); try fewer with --threads");
    } catch (...) {
        stop_workers();
        throw;
    }
}

ChunkPipeline::~ChunkPipeline() { stop_workers(); }

void ChunkPipeline::stop_workers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
}

ChunkResult& ChunkPipeline::next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (taken_ > 0) {  // the previous result's slot is free again
        ChunkResult& done = slots_[(taken_ - 1) % slots_.size()];
        done = ChunkResult();
        changed_.notify_all();
    }
    if (taken_ >= jobs_.size()) fail("internal error: more chunks taken than there are");
    ChunkResult& slot = slots_[taken_ % slots_.size()];
    changed_.wait(lock, [&] { return slot.ready; });
    ++taken_;
    if (!slot.error.empty()) fail(slot.error);
    return slot;
}

void ChunkPipeline::work() {
    libdeflate_compressor* compressor = level_ > 0 ? libdeflate_alloc_compressor(level_) : nullptr;
    libdeflate_compressor* fast = level_ > 1 ? libdeflate_alloc_compressor(1) : nullptr;
    libdeflate_compressor* short_chunks =
        level_ == SETTLING_LEVEL ? libdeflate_alloc_compressor(SHORT_CHUNK_LEVEL) : compressor;
    for (;;) {
        size_t k;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // a job may start when its slot is free: the caller has taken the result
            // that used it before
            changed_.wait(lock, [&] {
                return stopping_ || next_job_ >= jobs_.size() ||
                       next_job_ < taken_ + slots_.size() - (taken_ > 0 ? 1 : 0);
            });
            if (stopping_ || next_job_ >= jobs_.size()) break;
            k = next_job_++;
        }
        const ChunkJob& job = jobs_[k];
        ChunkResult result;
        try {
            if ((level_ > 0 && (!compressor || !short_chunks)) || (level_ > 1 && !fast))
                fail("out of memory");
            InputFile file;
            open_input(file, job.path, "'" + job.path + "'");
            result.raw = read_at(file, job.offset, job.length);
            if (level_ > 0 && job.length > 0) {
                libdeflate_compressor* chosen = job.length < SHORT_CHUNK ? short_chunks : compressor;
                if (fast && !compresses(fast, result.raw.data(), job.length)) chosen = fast;
                result.packed = deflate_chunk(chosen, result.raw.data(), job.length, job.last);
            }
        } catch (const MksfxError& e) {
            result.error = e.what();
        } catch (const std::bad_alloc&) {
            result.error = "out of memory";
        } catch (const std::exception& e) {   // an exception must not leave a thread
            result.error = e.what();
        }
        result.ready = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_[k % slots_.size()] = std::move(result);
        }
        changed_.notify_all();
    }
    if (short_chunks != compressor) libdeflate_free_compressor(short_chunks);
    libdeflate_free_compressor(compressor);
    libdeflate_free_compressor(fast);
}
