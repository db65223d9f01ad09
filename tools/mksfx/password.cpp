/*
 * Reads a password either from the controlling terminal with echo switched off or from the first
 * line of a file or standard input, and ends through fail() on any unusable answer.
 * prompt_password opens the terminal, stores its descriptor and settings in file-level state
 * shared with a signal handler, then calls ask once or twice. ask installs handlers for
 * interrupt-type signals so that a prompt cut short puts echo back before the process goes. tty_fd
 * and saved_settings must be set before ask runs.
 */
#include "password.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "common.h"

namespace {

// The terminal's settings while echo is off, for the signal handler to put back.
int tty_fd = -1;
// Filled by tcgetattr in prompt_password; ask derives its echo-off settings from this copy and
// restores the terminal to it.
struct termios saved_settings;
const int RESTORE_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// Runs only while ask waits for a line: restores echo, moves off the prompt's line, resets the
// signal to its default action and raises it again, so the signal then takes its usual effect.
void restore_and_reraise(int signal_number) {
    tcsetattr(tty_fd, TCSAFLUSH, &saved_settings);
    ssize_t ignored = write(tty_fd, "\n", 1);
    (void)ignored;
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Writes all of text, retrying after EINTR and continuing after short writes; a zero-byte or
// failed write ends it without any error.
void put(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

// One line typed with echo off; the line end is echoed so that the next prompt starts
// on a line of its own.
std::string ask(int fd, const char* prompt) {
    struct termios quiet = saved_settings;
    quiet.c_lflag &= ~tcflag_t(ECHO | ECHONL);
    // previous keeps each signal's earlier action, so that the same actions can be put back once
    // the line has been read.
    struct sigaction action = {}, previous[sizeof RESTORE_SIGNALS / sizeof *RESTORE_SIGNALS];
    action.sa_handler = restore_and_reraise;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof RESTORE_SIGNALS / sizeof *RESTORE_SIGNALS; ++i)
        sigaction(RESTORE_SIGNALS[i], &action, &previous[i]);
    tcsetattr(fd, TCSAFLUSH, &quiet);  // echo off before the prompt: all typed after it is hidden
    put(fd, prompt);
    std::string line;
    bool ended = false;
    // Reads one byte at a time, so nothing past the line end is consumed. End of input or a read
    // error ends the line just as Enter or CR does, and the line returns with what was typed so
    // far.
    for (char c; !ended;) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n' || c == '\r') ended = true;
        else line += c;
    }
    // The terminal settings and the earlier signal actions are put back before the newline is
    // written, because the handlers refer to the saved settings.
    tcsetattr(fd, TCSAFLUSH, &saved_settings);
    for (size_t i = 0; i < sizeof RESTORE_SIGNALS / sizeof *RESTORE_SIGNALS; ++i)
        sigaction(RESTORE_SIGNALS[i], &previous[i], nullptr);
    put(fd, "\n");
    return line;
}

}  // namespace

std::string prompt_password(bool confirm) {
    const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 || tcgetattr(fd, &saved_settings) != 0) {
        if (fd >= 0) close(fd);
        fail("no terminal to ask for the password on; give --password-file FILE");
    }
    tty_fd = fd;
    const std::string password = ask(fd, "Enter password: ");
    // The second question is skipped when confirm is false or the first answer is empty, so an
    // empty password fails below without a second prompt.
    const bool same = !confirm || password.empty() || ask(fd, "Verify password: ") == password;
    close(fd);
    tty_fd = -1;
    if (password.empty()) fail("the password is empty");
    if (!same) fail("the passwords typed differ; nothing written");
    return password;
}

std::string read_password_file(const std::string& path) {
    // "-" selects descriptor 0, which this function never closes; every other path is closed on
    // both the success and the error path.
    const bool from_stdin = path == "-";
    const std::string what = from_stdin ? "standard input" : "'" + path + "'";
    const int fd = from_stdin ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot read the password file " + what + ": " + strerror(errno));
    std::string line;
    for (char c;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            if (!from_stdin) close(fd);
            fail("cannot read the password file " + what + ": " + strerror(error));
        }
        if (n == 0 || c == '\n') break;
        line += c;
    }
    if (!from_stdin) close(fd);
    // Reading stops at the first '\n'. A CRLF line end also loses its CR, so a file with Windows
    // line ends gives the same password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) fail("the password file " + what + " holds no password on its first line");
    return line;
}
