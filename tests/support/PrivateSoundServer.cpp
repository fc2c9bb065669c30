#include "support/PrivateSoundServer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quorvel::testing {

namespace {

// Tries until `attempt` succeeds or half a minute has passed: a session started on a busy machine
// answers, makes its devices and their ports late.
template <typename Attempt>
bool keepTrying(Attempt attempt) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!attempt()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The value that follows `key=` in a module line, empty when there is none.
std::string argument(const std::string& module, const std::string& key) {
    const auto at = module.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const auto begin = at + key.size() + 2;
    return module.substr(begin, module.find(' ', begin) - begin);
}

// What PipeWire's PulseAudio service loads for a PulseAudio module line; empty when nothing is needed.
// Its remapped source is a loopback, which adds graph cycles that it does not report: a source that
// hears a sink is a virtual source linked to the sink's monitor instead (see linksFor).
std::string onPipeWire(const std::string& module) {
    if (module.rfind("module-always-sink", 0) == 0) return {};
    if (module.rfind("module-remap-source", 0) == 0)
        return "module-null-sink media.class=Audio/Source/Virtual channels=2 sink_name=" +
               argument(module, "source_name");
    if (module.rfind("module-null-source", 0) == 0) {
        const std::string rate = argument(module, "rate");
        return "module-null-sink media.class=Audio/Source/Virtual channels=1 sink_name=" +
               argument(module, "source_name") + (rate.empty() ? "" : " rate=" + rate);
    }
    return module;
}

// The links from a sink's monitor that stand in for a remapped source on PipeWire, as pw-link's pairs.
std::vector<std::pair<std::string, std::string>> linksFor(const std::string& module) {
    if (module.rfind("module-remap-source", 0) != 0) return {};
    std::string master = argument(module, "master");
    master = master.substr(0, master.rfind(".monitor"));
    const std::string source = argument(module, "source_name");
    return {{master + ":monitor_FL", source + ":input_FL"}, {master + ":monitor_FR", source + ":input_FR"}};
}

}  // namespace

PrivateSoundServer::Kind PrivateSoundServer::kindInUse() {
    const char* kind = std::getenv("QUORVEL_TEST_SOUND_SERVER");
    return kind && std::string(kind) == "pipewire" ? Kind::pipeWire : Kind::pulseAudio;
}

std::vector<std::string> PrivateSoundServer::standardModules() {
    return {"module-null-sink sink_name=vsink rate=48000 channels=2", "module-null-sink sink_name=micsink",
            "module-remap-source master=micsink.monitor source_name=vmic"};
}

bool PrivateSoundServer::sharedServerAvailable() {
    const char* server = std::getenv("PULSE_SERVER");
    return server && *server && std::system("pactl info >/dev/null 2>&1") == 0;
}

PrivateSoundServer::PrivateSoundServer(const std::vector<std::string>& modules)
    : kind_(kindInUse()), modules_(modules) {
    const auto root = folder_.path();
    for (const char* sub : {"pulse", "state", "home", "runtime", "config"}) std::filesystem::create_directories(root / sub);
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    address_ = "unix:" + (root / (kind_ == Kind::pipeWire ? "runtime/pulse/native" : "pulse/native")).string();
    if (kind_ == Kind::pipeWire)
        std::filesystem::copy(QUORVEL_WIREPLUMBER_CONFIG, root / "config" / "wireplumber",
                              std::filesystem::copy_options::recursive);
    start();
}

void PrivateSoundServer::restart() {
    kill();
    start();
}

void PrivateSoundServer::start() {
    if (kind_ == Kind::pipeWire)
        startPipeWire();
    else
        startPulseAudio();
    pactl("set-default-source vmic");
    pactl("set-default-sink vsink");
    keepAwake(listed("sinks"));
}

void PrivateSoundServer::startPulseAudio() {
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
    servers_.push_back(spawn(arguments));
    awaitAnswer();
}

// A session bus of its own (WirePlumber needs one), the graph, its session manager and the
// PulseAudio service, with the machine's own devices left alone; then the devices asked for.
void PrivateSoundServer::startPipeWire() {
    const auto bus = folder_.path() / "bus";
    servers_.push_back(spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus.string()}));
    keepTrying([&] { return std::filesystem::exists(bus); });
    // The session manager and the PulseAudio service end at once when the graph isn't there yet to
    // connect to, as on a busy machine: they start once it listens.
    servers_.push_back(spawn({"pipewire"}));
    if (!keepTrying([&] { return std::filesystem::exists(folder_.path() / "runtime" / "pipewire-0"); }))
        throw std::runtime_error("PipeWire did not start");
    for (const char* program : {"wireplumber", "pipewire-pulse"}) servers_.push_back(spawn({program}));
    awaitAnswer();
    // Defaults can be set once the session manager keeps them.
    keepTrying([&] {
        const auto sinks = listed("sinks");
        return !sinks.empty() && pactl("set-default-sink " + sinks.front());
    });
    for (const auto& module : modules_)
        if (!load(module)) throw std::runtime_error("PipeWire could not make what " + module + " makes");
}

bool PrivateSoundServer::load(const std::string& module) const {
    const std::string loaded = kind_ == Kind::pipeWire ? onPipeWire(module) : module;
    if (loaded.empty()) return true;
    if (!pactl("load-module " + loaded)) return false;
    std::vector<std::string> devices;
    for (const char* key : {"sink_name", "source_name"})
        if (const std::string name = argument(loaded, key); !name.empty()) devices.push_back(name);
    // The server makes the devices a moment after it has loaded their modules.
    const bool made = keepTrying([&] {
        const auto sinks = listed("sinks"), sources = listed("sources");
        const auto present = [&](const std::string& name) {
            return std::find(sinks.begin(), sinks.end(), name) != sinks.end() ||
                   std::find(sources.begin(), sources.end(), name) != sources.end();
        };
        return std::all_of(devices.begin(), devices.end(), present);
    });
    if (!made) return false;
    if (kind_ != Kind::pipeWire) return true;
    for (const auto& [from, to] : linksFor(module)) {
        // A device's ports come a moment after the device itself, later still on a busy machine,
        // where pw-link may also give up waiting for a link it has made: the link stays.
        const bool linkMade = keepTrying([&] {
            int status = 0;
            const pid_t link = spawn({"pw-link", from, to});
            waitpid(link, &status, 0);
            return (WIFEXITED(status) && WEXITSTATUS(status) == 0) || linked(from, to);
        });
        if (!linkMade) return false;
    }
    return true;
}

bool PrivateSoundServer::add(const std::string& module) {
    if (!load(module)) return false;
    if (module.rfind("module-null-sink", 0) == 0) keepAwake({argument(module, "sink_name")});
    return true;
}

void PrivateSoundServer::awaitAnswer() {
    if (keepTrying([&] { return pactl("info"); })) return;
    kill();
    std::string text;
    for (const char* name : {"pa.log", "pa.out"}) {
        std::ifstream log(folder_.path() / name);
        text += std::string((std::istreambuf_iterator<char>(log)), {});
    }
    throw std::runtime_error("the private sound server did not start:\n" +
                             text.substr(text.size() > 2000 ? text.size() - 2000 : 0));
}

PrivateSoundServer::~PrivateSoundServer() { kill(); }

pid_t PrivateSoundServer::spawn(std::vector<std::string> arguments) const {
    const auto root = folder_.path();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid > 0) return pid;
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("PULSE_SERVER", address_.c_str(), 1);
    if (kind_ == Kind::pipeWire) {
        // PipeWire's PulseAudio service makes its socket under the runtime folder; a session has a
        // bus of its own.
        unsetenv("PULSE_RUNTIME_PATH");
        setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "bus").string()).c_str(), 1);
    } else {
        setenv("PULSE_RUNTIME_PATH", (root / "pulse").c_str(), 1);
        setenv("PULSE_STATE_PATH", (root / "state").c_str(), 1);
        // Each server would claim the session bus's one PulseAudio name; the tests need none of it.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    const std::string log = (root / "pa.out").string();
    if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout) || !freopen(log.c_str(), "a", stderr))
        _exit(127);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// The first two columns of a short listing: an index and a name (a source output's is its source's index).
std::vector<std::pair<std::string, std::string>> PrivateSoundServer::listing(const std::string& what) const {
    std::vector<std::pair<std::string, std::string>> rows;
    const std::string command = "PULSE_SERVER='" + address_ + "' pactl list short " + what + " 2>/dev/null";
    FILE* list = popen(command.c_str(), "r");
    if (!list) return rows;
    char line[512];
    while (fgets(line, sizeof line, list)) {
        std::istringstream fields(line);
        std::string first, second;
        if (fields >> first >> second) rows.emplace_back(first, second);
    }
    pclose(list);
    return rows;
}

// The names of the server's sinks or sources.
std::vector<std::string> PrivateSoundServer::listed(const std::string& what) const {
    std::vector<std::string> names;
    for (auto& [index, name] : listing(what)) names.push_back(std::move(name));
    return names;
}

bool PrivateSoundServer::linked(const std::string& from, const std::string& to) const {
    // pw-link lists each output port with its links below it, as "  |-> input".
    const std::string command = "XDG_RUNTIME_DIR='" + (folder_.path() / "runtime").string() + "' pw-link --links 2>/dev/null";
    FILE* list = popen(command.c_str(), "r");
    if (!list) return false;
    bool underFrom = false, found = false;
    char line[512];
    while (fgets(line, sizeof line, list)) {
        std::string text(line);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        const auto start = text.find_first_not_of(' ');
        if (start == 0)
            underFrom = text == from;
        else if (underFrom && start != std::string::npos && text.substr(start) == "|-> " + to)
            found = true;
    }
    pclose(list);
    return found;
}

void PrivateSoundServer::keepAwake(const std::vector<std::string>& sinks) {
    for (const auto& sink : sinks) listeners_.push_back(spawn({"parec", "--latency-msec=20", "-d", sink + ".monitor"}));
    // PipeWire's null sinks run at the graph's pace anyway, and its service hands the streams already on
    // a monitor silence from a suspend and resume on.
    if (kind_ == Kind::pipeWire) return;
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

bool PrivateSoundServer::remove(const std::string& device) const {
    const std::string command = "PULSE_SERVER='" + address_ + "' pactl list short modules 2>/dev/null";
    FILE* list = popen(command.c_str(), "r");
    if (!list) return false;
    std::string index;
    char line[1024];
    while (fgets(line, sizeof line, list)) {
        const std::string text(line);
        for (const std::string key : {"sink_name=", "source_name="}) {
            const auto at = text.find(key + device);
            if (at == std::string::npos || at == 0) continue;
            const auto after = at + key.size() + device.size();
            const auto spaced = [&](std::size_t place) {
                return place >= text.size() || std::isspace(static_cast<unsigned char>(text[place]));
            };
            if (spaced(at - 1) && spaced(after)) index = text.substr(0, text.find('\t'));
        }
    }
    pclose(list);
    return !index.empty() && pactl("unload-module " + index);
}

std::size_t PrivateSoundServer::recordingsFrom(const std::string& source) const {
    std::string index;
    for (const auto& [number, name] : listing("sources"))
        if (name == source) index = number;
    if (index.empty()) return 0;
    std::size_t count = 0;
    for (const auto& [output, from] : listing("source-outputs")) count += from == index;
    return count;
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
    for (const pid_t server : servers_) ::kill(server, SIGSTOP);
}

void PrivateSoundServer::thaw() {
    for (const pid_t server : servers_) ::kill(server, SIGCONT);
}

void PrivateSoundServer::kill() {
    for (const pid_t listener : listeners_) {
        ::kill(listener, SIGKILL);
        waitpid(listener, nullptr, 0);
    }
    listeners_.clear();
    for (auto server = servers_.rbegin(); server != servers_.rend(); ++server) {
        ::kill(*server, SIGKILL);
        waitpid(*server, nullptr, 0);
    }
    servers_.clear();
}

}  // namespace quorvel::testing
