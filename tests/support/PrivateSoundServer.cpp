#include "support/PrivateSoundServer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace quorvel::testing {

std::vector<std::string> PrivateSoundServer::standardModules() {
    return {"module-null-sink sink_name=vsink rate=48000 channels=2", "module-null-sink sink_name=micsink",
            "module-remap-source master=micsink.monitor source_name=vmic"};
}

bool PrivateSoundServer::sharedServerAvailable() {
    const char* server = std::getenv("PULSE_SERVER");
    return server && *server && std::system("pactl info >/dev/null 2>&1") == 0;
}

PrivateSoundServer::PrivateSoundServer(const std::vector<std::string>& modules) : modules_(modules) {
    const auto root = folder_.path();
    for (const char* sub : {"pulse", "state", "home"}) std::filesystem::create_directories(root / sub);
    address_ = "unix:" + (root / "pulse" / "native").string();
    start();
}

void PrivateSoundServer::restart() {
    kill();
    start();
}

void PrivateSoundServer::start() {
    const auto root = folder_.path();
    std::vector<std::string> arguments = {
        "pulseaudio",
        "--daemonize=no",
        "-n",
        "--exit-idle-time=-1",
        "--disable-shm=yes",
        "--log-target=file:" + (root / "pa.log").string(),
        "--load=module-native-protocol-unix socket=" + (root / "pulse" / "native").string() + " auth-anonymous=1"};
    for (const auto& module : modules_) arguments.push_back("--load=" + module);
    pid_ = spawn(arguments);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (pactl("info")) {
            pactl("set-default-source vmic");
            pactl("set-default-sink vsink");
            keepSinksAwake();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill();
    std::ifstream log(root / "pa.log");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    throw std::runtime_error("the private sound server did not start:\n" +
                             text.substr(text.size() > 2000 ? text.size() - 2000 : 0));
}

PrivateSoundServer::~PrivateSoundServer() { kill(); }

pid_t PrivateSoundServer::spawn(std::vector<std::string> arguments) const {
    const auto root = folder_.path();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid > 0) return pid;
    setenv("PULSE_RUNTIME_PATH", (root / "pulse").c_str(), 1);
    setenv("PULSE_STATE_PATH", (root / "state").c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("PULSE_SERVER", address_.c_str(), 1);
    // Each server would claim the session bus's one PulseAudio name; the tests need none of it.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string log = (root / "pa.out").string();
    if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout) || !freopen(log.c_str(), "a", stderr))
        _exit(127);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

void PrivateSoundServer::keepSinksAwake() {
    const std::string command = "PULSE_SERVER='" + address_ + "' pactl list short sinks 2>/dev/null";
    FILE* list = popen(command.c_str(), "r");
    if (!list) return;
    std::vector<std::string> sinks;
    char line[512];
    while (fgets(line, sizeof line, list)) {
        std::string text(line);
        const auto start = text.find('\t');
        if (start == std::string::npos) continue;
        sinks.push_back(text.substr(start + 1, text.find('\t', start + 1) - start - 1));
    }
    pclose(list);
    for (const auto& sink : sinks) listeners_.push_back(spawn({"parec", "--latency-msec=20", "-d", sink + ".monitor"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const auto& sink : sinks) {
        // Resuming re-arms the sink's timer at the new, short latency.
        pactl("suspend-sink " + sink + " 1");
        pactl("suspend-sink " + sink + " 0");
    }
}

bool PrivateSoundServer::pactl(const std::string& arguments) const {
    const std::string command = "PULSE_SERVER='" + address_ + "' pactl " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::size_t PrivateSoundServer::playingStreams() const {
    const std::string command = "PULSE_SERVER='" + address_ + "' pactl list short sink-inputs 2>/dev/null";
    FILE* list = popen(command.c_str(), "r");
    if (!list) throw std::runtime_error("pactl did not start");
    std::size_t count = 0;
    for (int c; (c = fgetc(list)) != EOF;) count += c == '\n';
    pclose(list);
    return count;
}

// The sound goes to the player as raw samples at the sink's usual rate, so the player needs no
// header before it connects.
PrivateSoundServer::Player::Player(const PrivateSoundServer& server, const std::string& file, const std::string& sink) {
    const std::string format = " -t raw -e floating-point -b 32 -r 48000 -c 2";
    FILE* decoded = popen(("sox '" + file + "'" + format + " - 2>/dev/null").c_str(), "r");
    if (!decoded) throw std::runtime_error("sox did not start");
    char block[65536];
    for (std::size_t got; (got = fread(block, 1, sizeof block, decoded)) > 0;)
        samples_.insert(samples_.end(), block, block + got);
    if (pclose(decoded) != 0 || samples_.empty()) throw std::runtime_error("sox could not decode " + file);

    const std::size_t before = server.playingStreams();
    // Close-on-exec, so that no other child keeps the pipe open past the sound's end.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for pacat");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        setenv("PULSE_SERVER", server.address_.c_str(), 1);
        if (dup2(ends[0], STDIN_FILENO) < 0 || !freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(127);
        execlp("pacat", "pacat", "--raw", "--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=20",
               "-d", sink.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[0]);
    input_ = ends[1];
    for (int attempt = 0; server.playingStreams() == before; ++attempt) {
        if (attempt == 100) {
            ::kill(pid_, SIGTERM);
            close(input_);
            waitpid(pid_, nullptr, 0);
            throw std::runtime_error("pacat did not connect to " + sink);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PrivateSoundServer::Player::~Player() {
    if (feeder_.joinable()) {
        ::kill(pid_, SIGTERM);
        feeder_.join();
    } else {
        close(input_);
    }
    waitpid(pid_, nullptr, 0);
}

void PrivateSoundServer::Player::start() {
    // The player takes samples only as fast as they play, so they are written from a thread, which
    // sees a player that has ended (killed, or its sink unloaded) as a failed write, not SIGPIPE.
    feeder_ = std::thread([this] {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        for (std::size_t done = 0; done < samples_.size();) {
            const ssize_t wrote = write(input_, samples_.data() + done, samples_.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) break;
            done += std::size_t(wrote);
        }
        close(input_);
    });
}

void PrivateSoundServer::freeze() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void PrivateSoundServer::kill() {
    for (const pid_t listener : listeners_) {
        ::kill(listener, SIGKILL);
        waitpid(listener, nullptr, 0);
    }
    listeners_.clear();
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace quorvel::testing
