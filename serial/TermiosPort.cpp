/*
 * Opens a terminal device in raw mode and reads it on a detached thread into a byte queue, calling
 * the owner's wake function for a complete line, a lone end-of-batch or error byte, a dropped line
 * or a failed device. Owner and reader meet in Shared, whose mutex guards the queue, the error
 * bits and the wake count, and whose condition variable ends the owner's timed waits. Open comes
 * first, then StartReader; Close stops the reader through a pipe. Sending goes straight to the
 * device on the caller's thread.
 */
#include "serial/TermiosPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace ardmark::serial {

namespace {

speed_t SpeedConstant(int baud) {
    switch (baud) {
        case 110:
            return B110;
        case 150:
            return B150;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B9600;
    }
}

bool Apply(int fd, const PortSettings& s) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    // Raw mode also stops the terminal layer from turning CR into LF, which would hide a line end
    // of 13 from the reader.
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // The size bits are one field and must be cleared first: cfmakeraw leaves CS8 there, and CS7
    // set over it would still read as CS8.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (s.dataBits) {
        case 5:
            t.c_cflag |= CS5;
            break;
        case 6:
            t.c_cflag |= CS6;
            break;
        case 7:
            t.c_cflag |= CS7;
            break;
        default:
            t.c_cflag |= CS8;
            break;
    }
    switch (s.parity) {
        case Parity::None:
            break;
        case Parity::Odd:
            t.c_cflag |= PARENB | PARODD;
            break;
        case Parity::Even:
            t.c_cflag |= PARENB;
            break;
        case Parity::Mark:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case Parity::Space:
            t.c_cflag |= PARENB | CMSPAR;
            break;
    }
    if (s.stopBits == 2) t.c_cflag |= CSTOPB;
    // Reads return at once with what is there.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, SpeedConstant(s.baud));
    cfsetospeed(&t, SpeedConstant(s.baud));
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

// Owner and reader each hold this through a shared pointer, so it outlives a Close that stopped
// waiting. `running` lets wake-ups through; `done` says the thread has ended. `done` starts true,
// so closing a port that never had a reader does not wait.
struct TermiosPort::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<std::uint8_t> queue;
    std::size_t capacity = 0;
    std::uint32_t errors = 0;
    std::uint64_t wakes = 0;
    bool running = false;
    bool done = true;
    int wakePipe[2] = {-1, -1};
};

TermiosPort::~TermiosPort() {
    Close(std::chrono::milliseconds(1000));
}

bool TermiosPort::Open(const std::filesystem::path& device, const PortSettings& settings,
                       std::size_t queueSize, std::string* error) {
    auto fail = [&](const char* what) {
        // Saved before other calls can change it; 0 means there is no system text to add.
        int code = errno;
        if (error)
            *error = device.string() + ": " + what + (code ? ": " : "") +
                     (code ? std::strerror(code) : "");
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        return false;
    };
    if (IsOpen()) {
        errno = 0;
        return fail("the port is already open");
    }
    // O_NONBLOCK keeps the opening from waiting for a carrier, and makes a full send queue show as
    // EAGAIN in Write.
    m_fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) return fail("cannot open the device");
    // Exclusive, as a COM port is: another program's opening fails while we hold it.
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) return fail("the port is in use");
    if (!isatty(m_fd)) {
        errno = 0;
        return fail("not a serial device");
    }
    // flock binds only programs that use it too; this makes the terminal driver refuse further
    // openings, except by a privileged process.
    ioctl(m_fd, TIOCEXCL);
    if (!Apply(m_fd, settings)) return fail("cannot apply the port settings");
    tcflush(m_fd, TCIOFLUSH);
    m_shared = std::make_shared<Shared>();
    // The device keeps what comes faster than it is read; a queue of the line's size alone
    // would lose a longer line's end and with it the wake-up.
    m_shared->capacity = std::max<std::size_t>(queueSize, 65536);
    return true;
}

void TermiosPort::StartReader(WakeBytes bytes, std::function<void(Wake)> wake) {
    if (!IsOpen() || !m_shared || m_shared->running) return;
    auto shared = m_shared;
    // The reader has its own descriptor, so Close can close m_fd while the thread still runs,
    // without a reused number leading it to another file.
    int fd = ::dup(m_fd);
    if (fd < 0 || ::pipe2(shared->wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (fd >= 0) ::close(fd);
        shared->errors |= kDeviceError;
        return;
    }
    int stopFd = shared->wakePipe[0];
    shared->running = true;
    shared->done = false;
    std::thread([shared, fd, stopFd, bytes, wake = std::move(wake)] {
        // The owner's wake-ups run under the lock, so that once Close has cleared `running` no
        // call can still be on its way.
        auto notify = [&](const std::vector<Wake>& wakes) {
            for (Wake why : wakes) {
                std::lock_guard lock(shared->mutex);
                if (!shared->running) break;
                if (why == Wake::Data) ++shared->wakes;
                // The mutex is not recursive, so `wake` must not call a method of this port that
                // takes it.
                wake(why);
            }
            shared->changed.notify_all();
        };
        bool discarding = false;  // the rest of a dropped line goes, through its end
        std::vector<Wake> wakes;
        for (;;) {
            pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[0].revents) break;
            if (!fds[1].revents) continue;
            std::uint8_t chunk[512];
            ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (got <= 0) {
                // A hung-up line reads as its end or as an error, and stays so: the owner is
                // told once, and then only the stop request is waited for.
                {
                    std::lock_guard lock(shared->mutex);
                    shared->errors |= kDeviceError;
                }
                // The thread then stays until it is asked to stop, so ReaderRunning still returns
                // true after a failure.
                notify({Wake::Failed});
                pollfd stop{stopFd, POLLIN, 0};
                while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
                }
                break;
            }
            // Wake-ups are gathered under the lock and sent after its release, because notify
            // takes the same mutex.
            wakes.clear();
            {
                std::lock_guard lock(shared->mutex);
                auto& queue = shared->queue;
                for (ssize_t i = 0; i < got; ++i) {
                    std::uint8_t b = chunk[i];
                    if (discarding) {
                        discarding = b != bytes.eventChar;
                        continue;
                    }
                    if (queue.size() >= shared->capacity) {
                        // The line this byte belongs to cannot be whole, and without its end
                        // it would never be read: the part of it queued goes now and the rest
                        // as it comes, so the next line starts clean.
                        shared->errors |= kReceiveOverflow;
                        // base() is the place just after the last line end: from "AB", CR, "CD"
                        // only "CD" is erased. With no line end queued it is the beginning, and
                        // the whole queue goes.
                        auto lineEnd = std::find(queue.rbegin(), queue.rend(), bytes.eventChar);
                        queue.erase(lineEnd.base(), queue.end());
                        discarding = b != bytes.eventChar;
                        wakes.push_back(Wake::LineDropped);
                        continue;
                    }
                    // Such a byte may have no line end after it, so on an empty queue it wakes the
                    // owner by itself; behind other queued bytes it does not.
                    bool alone = queue.empty() && (b == bytes.endOfBatch || b == bytes.error);
                    queue.push_back(b);
                    if (b == bytes.eventChar || alone) wakes.push_back(Wake::Data);
                }
            }
            shared->changed.notify_all();
            notify(wakes);
        }
        ::close(fd);
        ::close(stopFd);
        {
            std::lock_guard lock(shared->mutex);
            shared->done = true;
        }
        shared->changed.notify_all();
    }).detach();
}

bool TermiosPort::Close(std::chrono::milliseconds wait) {
    bool stopped = true;
    if (m_shared) {
        std::unique_lock lock(m_shared->mutex);
        m_shared->running = false;
        if (m_shared->wakePipe[1] >= 0) {
            char c = 1;
            (void)!::write(m_shared->wakePipe[1], &c, 1);
            ::close(m_shared->wakePipe[1]);
            m_shared->wakePipe[1] = -1;
        }
        // The wait releases the lock, which the reader needs to set `done`. False means it had not
        // ended in time; its own hold on Shared lets it finish later.
        stopped = m_shared->changed.wait_for(lock, wait, [&] { return m_shared->done; });
    }
    if (m_fd >= 0) {
        tcflush(m_fd, TCIOFLUSH);
        ::close(m_fd);
        m_fd = -1;
    }
    m_shared.reset();
    return stopped;
}

bool TermiosPort::ReaderRunning() const {
    if (!m_shared) return false;
    std::lock_guard lock(m_shared->mutex);
    return !m_shared->done;
}

bool TermiosPort::Write(std::string_view bytes) {
    if (!IsOpen()) return false;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A write may take only a part: if 4 of 10 bytes go, the loop carries on with the other 6.
        ssize_t n = ::write(m_fd, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The send queue is full: give the device two seconds to take more.
            pollfd p{m_fd, POLLOUT, 0};
            // The two seconds begin anew each time the queue is full. After giving up, the bytes
            // already taken stay sent.
            if (::poll(&p, 1, 2000) > 0 && !(p.revents & (POLLERR | POLLHUP))) continue;
            AddError(kSendQueueFull);
            return false;
        }
        AddError(kDeviceError);
        return false;
    }
    return true;
}

std::optional<std::uint8_t> TermiosPort::ReadByte() {
    return ReadByte(std::chrono::milliseconds(0));
}

std::optional<std::uint8_t> TermiosPort::ReadByte(std::chrono::milliseconds within) {
    if (!m_shared) return std::nullopt;
    std::unique_lock lock(m_shared->mutex);
    // One byte ends the wait, not only a whole line. The condition also signals other changes, so
    // the queue itself is tested.
    if (m_shared->queue.empty() && within.count() > 0)
        m_shared->changed.wait_for(lock, within, [&] { return !m_shared->queue.empty(); });
    if (m_shared->queue.empty()) return std::nullopt;
    std::uint8_t b = m_shared->queue.front();
    m_shared->queue.pop_front();
    return b;
}

void TermiosPort::Purge() {
    // Empties the kernel's buffers in both directions and then the reader's queue; error bits and
    // the wake count stay.
    if (m_fd >= 0) tcflush(m_fd, TCIOFLUSH);
    if (!m_shared) return;
    std::lock_guard lock(m_shared->mutex);
    m_shared->queue.clear();
}

std::uint32_t TermiosPort::TakeErrors() {
    if (!m_shared) return 0;
    std::lock_guard lock(m_shared->mutex);
    // Clears all the bits but hands out only the lower 16.
    return std::exchange(m_shared->errors, 0u) & 0xFFFFu;
}

void TermiosPort::AddError(std::uint32_t bits) {
    if (!m_shared) return;
    std::lock_guard lock(m_shared->mutex);
    m_shared->errors |= bits;
}

std::uint64_t TermiosPort::Wakes() const {
    if (!m_shared) return 0;
    std::lock_guard lock(m_shared->mutex);
    return m_shared->wakes;
}

bool TermiosPort::WaitForWake(std::uint64_t seen, std::chrono::milliseconds within) const {
    if (!m_shared) return false;
    std::unique_lock lock(m_shared->mutex);
    // Compares counts, so a wake-up that came between Wakes() and this call is not missed.
    return m_shared->changed.wait_for(lock, within, [&] { return m_shared->wakes > seen; });
}

}  // namespace ardmark::serial
