// Raw deflate decoder (RFC 1951 bit stream without zlib or gzip framing).
//
// Input is taken from archive_stream as if pulled one byte at a time, only when the bit
// buffer holds fewer bits than the step at hand needs (inside a full input buffer the
// symbol loop reads ahead and gives back what that would not have taken). Output goes
// into inflate_window behind the last 32 KiB of output (the history that matches copy
// from); each INFLATE_CHUNK_SIZE bytes of it are handed to output_sink (codec_io.h) at
// once, after which the last 32 KiB move to the front, and the rest is handed over at
// the end of the stream. The tables of dynamic blocks are built with decoder_alloc for
// every block and released when the block ends; those of the fixed codes are built once.
#pragma once
#include <stdint.h>

enum {
    INFLATE_WINDOW_SIZE = 32768,   // the largest deflate distance: the history kept
    INFLATE_CHUNK_SIZE = 65536,    // output handed to the sink at a time
    // Bytes to allocate for the window: the history, a chunk, and 8 bytes of slack that
    // match copies may write beyond their end.
    INFLATE_WINDOW_ALLOC = INFLATE_WINDOW_SIZE + INFLATE_CHUNK_SIZE + 8,
};

// Results of inflate_entry and of the block decoders.
enum {
    INFLATE_OK = 0,          // the final block was decoded and all output handed over
    INFLATE_BAD_DATA = 1,    // damaged or truncated data
    INFLATE_BAD_CODE = 2,    // over-subscribed code set, or block type 3
};

// INFLATE_WINDOW_ALLOC bytes, allocated by the owner of the decoder before the first stream.
extern uint8_t* inflate_window;

// Decodes one whole raw deflate stream from archive_stream into output_sink.
int inflate_entry();
// Releases the tables of a block whose decoding was left through an abort (none: nothing).
void inflate_release();
