/*
 * Holds the single archive stream and output sink that the decoder and its callers share.
 */
#include "codec/codec_io.h"

ArchiveStream archive_stream;
OutputSink output_sink;
