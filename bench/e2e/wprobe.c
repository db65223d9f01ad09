/* wprobe: measures, inside one Win32 process under Wine, the costs that an extraction is
 * made of, so that the end-to-end figures can be split into their parts. Each mode prints
 * one line "wprobe MODE key=value ..." with times from QueryPerformanceCounter, which
 * leave the process start out. Built by bench/e2e/breakdown.py with MinGW (i686), with
 * the same -Os -march=i486 as the stub so that the CRC loop costs what the stub's costs.
 *
 *   wprobe noop                          nothing: its wall time is the start cost
 *   wprobe peek COUNT                    COUNT PeekMessageA calls on an empty queue
 *   wprobe write PATH BYTES BLOCK        one file written in BLOCK-byte WriteFile calls
 *   wprobe copy SRC DST BLOCK            SRC read and DST written, BLOCK bytes a call
 *   wprobe crc BYTES                     table CRC-32 over a BLOCK-sized buffer, BYTES in all
 *   wprobe files DIR COUNT BYTES PER_DIR COUNT small files created, written, dated, closed,
 *                                        PER_DIR to a folder (Wine looks a new name up in
 *                                        its whole folder, so a crowded folder costs more)
 *   wprobe find PATH COUNT               COUNT FindFirstFileA+FindClose on one existing path
 *   wprobe drivetype ROOT COUNT          COUNT GetDriveTypeA calls
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { MAX_BLOCK = 65536 };   /* the largest block a mode accepts; the stub uses 2048 */

static unsigned char buffer[MAX_BLOCK];
static unsigned long crc_table[256];
static LARGE_INTEGER frequency;

static double now_s(void) {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)frequency.QuadPart;
}

static void die(const char* what) {
    fprintf(stderr, "wprobe: %s failed (error %lu)\n", what, GetLastError());
    exit(2);
}

static unsigned long block_arg(const char* text) {
    unsigned long block = strtoul(text, NULL, 10);
    if (block == 0 || block > MAX_BLOCK) {
        fprintf(stderr, "wprobe: block must be 1..%d\n", MAX_BLOCK);
        exit(2);
    }
    return block;
}

static void fill_buffer(void) {
    unsigned long x = 12345;
    for (int i = 0; i < MAX_BLOCK; i++) {
        x = x * 1103515245u + 12345u;
        buffer[i] = (unsigned char)(x >> 16);
    }
}

static int mode_peek(long count) {
    MSG message;
    /* The first call creates the thread's queue; leave it out of the timing. */
    PeekMessageA(&message, NULL, 0, 0, PM_REMOVE);
    double start = now_s();
    for (long i = 0; i < count; i++) PeekMessageA(&message, NULL, 0, 0, PM_REMOVE);
    double elapsed = now_s() - start;
    printf("wprobe peek calls=%ld seconds=%.6f us_per_call=%.3f\n", count, elapsed,
           elapsed * 1e6 / (double)count);
    return 0;
}

static int mode_write(const char* path, double bytes, unsigned long block) {
    fill_buffer();
    double start = now_s();
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) die("CreateFileA");
    long calls = 0;
    for (double done = 0; done < bytes; done += block, calls++) {
        DWORD n = (DWORD)(bytes - done < block ? bytes - done : block), written;
        if (!WriteFile(file, buffer, n, &written, NULL) || written != n) die("WriteFile");
    }
    CloseHandle(file);
    double elapsed = now_s() - start;
    printf("wprobe write bytes=%.0f calls=%ld seconds=%.6f us_per_call=%.3f\n", bytes, calls,
           elapsed, elapsed * 1e6 / (double)calls);
    return 0;
}

static int mode_copy(const char* source, const char* target, unsigned long block) {
    double start = now_s();
    HANDLE in = CreateFileA(source, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (in == INVALID_HANDLE_VALUE) die("CreateFileA (source)");
    HANDLE out = CreateFileA(target, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (out == INVALID_HANDLE_VALUE) die("CreateFileA (target)");
    long calls = 0;
    double bytes = 0;
    for (;;) {
        DWORD got, written;
        if (!ReadFile(in, buffer, block, &got, NULL)) die("ReadFile");
        if (got == 0) break;
        if (!WriteFile(out, buffer, got, &written, NULL) || written != got) die("WriteFile");
        bytes += got;
        calls++;
    }
    CloseHandle(out);
    CloseHandle(in);
    double elapsed = now_s() - start;
    printf("wprobe copy bytes=%.0f calls=%ld seconds=%.6f us_per_pair=%.3f\n", bytes, calls,
           elapsed, elapsed * 1e6 / (double)(calls ? calls : 1));
    return 0;
}

static int mode_crc(double bytes) {
    fill_buffer();
    for (unsigned long i = 0; i < 256; i++) {
        unsigned long r = i;
        for (int bit = 0; bit < 8; bit++) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        crc_table[i] = r;
    }
    enum { BLOCK = 2048 };
    unsigned long c = 0xFFFFFFFFu;
    double start = now_s();
    for (double done = 0; done < bytes; done += BLOCK) {
        const unsigned char* p = buffer;
        for (const unsigned char* end = p + BLOCK; p != end; p++)
            c = (c >> 8) ^ crc_table[(c ^ *p) & 0xFF];
    }
    double elapsed = now_s() - start;
    printf("wprobe crc bytes=%.0f seconds=%.6f mb_per_s=%.1f check=%08lx\n", bytes, elapsed,
           bytes / 1e6 / elapsed, c);
    return 0;
}

static int mode_files(const char* folder, long count, unsigned long bytes, long per_folder) {
    fill_buffer();
    char path[MAX_PATH];
    FILETIME stamp = {0x2A3B4C00u, 0x01D00000u};
    double start = now_s();
    if (!CreateDirectoryA(folder, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) die("CreateDirectoryA");
    for (long i = 0; i < count; i++) {
        if (i % per_folder == 0) {
            snprintf(path, sizeof path, "%s\\d%04ld", folder, i / per_folder);
            if (!CreateDirectoryA(path, NULL)) die("CreateDirectoryA");
        }
        snprintf(path, sizeof path, "%s\\d%04ld\\f%05ld.dat", folder, i / per_folder, i);
        HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE) die("CreateFileA");
        for (unsigned long done = 0; done < bytes; done += 2048) {
            DWORD n = bytes - done < 2048 ? bytes - done : 2048, written;
            if (!WriteFile(file, buffer, n, &written, NULL) || written != n) die("WriteFile");
        }
        SetFileTime(file, NULL, NULL, &stamp);
        CloseHandle(file);
    }
    double elapsed = now_s() - start;
    printf("wprobe files count=%ld seconds=%.6f us_per_file=%.3f\n", count, elapsed,
           elapsed * 1e6 / (double)count);
    return 0;
}

static int mode_find(const char* path, long count) {
    WIN32_FIND_DATAA found;
    double start = now_s();
    for (long i = 0; i < count; i++) {
        HANDLE search = FindFirstFileA(path, &found);
        if (search == INVALID_HANDLE_VALUE) die("FindFirstFileA");
        FindClose(search);
    }
    double elapsed = now_s() - start;
    printf("wprobe find calls=%ld seconds=%.6f us_per_call=%.3f\n", count, elapsed,
           elapsed * 1e6 / (double)count);
    return 0;
}

static int mode_drivetype(const char* root, long count) {
    UINT type = 0;
    double start = now_s();
    for (long i = 0; i < count; i++) type = GetDriveTypeA(root);
    double elapsed = now_s() - start;
    printf("wprobe drivetype calls=%ld seconds=%.6f us_per_call=%.3f type=%u\n", count, elapsed,
           elapsed * 1e6 / (double)count, type);
    return 0;
}

int main(int argc, char** argv) {
    QueryPerformanceFrequency(&frequency);
    const char* mode = argc > 1 ? argv[1] : "";
    if (!strcmp(mode, "noop") && argc == 2) return 0;
    if (!strcmp(mode, "peek") && argc == 3) return mode_peek(atol(argv[2]));
    if (!strcmp(mode, "write") && argc == 5) return mode_write(argv[2], atof(argv[3]), block_arg(argv[4]));
    if (!strcmp(mode, "copy") && argc == 5) return mode_copy(argv[2], argv[3], block_arg(argv[4]));
    if (!strcmp(mode, "crc") && argc == 3) return mode_crc(atof(argv[2]));
    if (!strcmp(mode, "files") && argc == 6 && atol(argv[5]) > 0)
        return mode_files(argv[2], atol(argv[3]), strtoul(argv[4], NULL, 10), atol(argv[5]));
    if (!strcmp(mode, "find") && argc == 4) return mode_find(argv[2], atol(argv[3]));
    if (!strcmp(mode, "drivetype") && argc == 4) return mode_drivetype(argv[2], atol(argv[3]));
    fprintf(stderr, "usage: wprobe noop | peek COUNT | write PATH BYTES BLOCK | copy SRC DST BLOCK"
                    " | crc BYTES\n       | files DIR COUNT BYTES PER_DIR | find PATH COUNT | drivetype ROOT COUNT\n");
    return 2;
}
