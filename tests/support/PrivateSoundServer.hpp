#pragma once

#include <sys/types.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/TemporaryFolder.hpp"
#include "support/TestServices.hpp"

namespace quorvel::testing {

// A sound server of the test's own, in a temporary folder, for tests that unload devices or kill
// the server: the shared one that scripts/test starts is never changed. It is the kind the test run
// asks for (QUORVEL_TEST_SOUND_SERVER): PulseAudio, or a PipeWire session answering through its
// PulseAudio service, as most desktops now run. The default layout mirrors the shared server's:
// null sink `vsink` as speakers, `vmic` as microphone fed by playing into `micsink`. A null sink left
// alone renders in blocks of two seconds, so its monitor would deliver nothing for that long; every
// sink gets a low-latency listener, as real speakers are.
class PrivateSoundServer {
public:
    enum class Kind { pulseAudio, pipeWire };

    // The kind of server this test run uses: PipeWire when QUORVEL_TEST_SOUND_SERVER is "pipewire".
    static Kind kindInUse();
    static std::vector<std::string> standardModules();

    // True when the shared test server answers (the tests' sign that sound servers can run here).
    static bool sharedServerAvailable();

    // PulseAudio module lines; on PipeWire each becomes what its PulseAudio service offers in its
    // place (a null source is a virtual source there; the stand-in output is always there).
    explicit PrivateSoundServer(const std::vector<std::string>& modules = standardModules());
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    bool running() const { return !servers_.empty(); }
    const std::string& address() const { return address_; }

    // Runs pactl against this server; true when it succeeds.
    bool pactl(const std::string& arguments) const;
    // Unloads the module that made the sink or source `device`, as unplugging it would; true when
    // there was one. (Unloading by module name would take every device of that kind, and on PipeWire
    // its null sources are null sinks too.)
    bool remove(const std::string& device) const;
    // Loads a module line while the server runs, as plugging a device in would (on PipeWire what its
    // service offers in its place); true once its devices are there, a new sink kept awake as at the start.
    bool add(const std::string& module);
    // How many recording streams read from the source `source` (its own listeners on monitors too).
    std::size_t recordingsFrom(const std::string& source) const;
    // A sound connected to a sink ahead of time: start() sets it playing within the stream's
    // short latency. Starting a player process instead takes tens of milliseconds more on a busy
    // machine, and varies, which tests of where sound lands in a recording cannot tell from a fault.
    class Player {
    public:
        Player(const PrivateSoundServer& server, const std::string& file, const std::string& sink);
        ~Player();
        Player(const Player&) = delete;
        Player& operator=(const Player&) = delete;

        // Returns at once; the sound plays to its end or until the player is destroyed.
        void start();

    private:
        std::vector<char> samples_;
        pid_t pid_ = -1;
        int input_ = -1;
        std::thread feeder_;
    };

    // Ends the server at once, as a crash would.
    void kill();
    // Starts the server again at the same address, as a desktop session does after a crash.
    void restart();
    // Stops the server where it is (SIGSTOP), as a hung one: it takes connections and answers nothing.
    void freeze();
    // Lets a frozen server go on.
    void thaw();

private:
    void start();
    void startPulseAudio();
    void startPipeWire();
    // Waits until the server answers; throws with its log when it does not.
    void awaitAnswer();
    pid_t spawn(std::vector<std::string> arguments) const;
    // Loads a module line and waits for its devices (and, on PipeWire, their links); false when it can't.
    bool load(const std::string& module) const;
    std::vector<std::pair<std::string, std::string>> listing(const std::string& what) const;
    std::vector<std::string> listed(const std::string& what) const;
    // Whether PipeWire links the port `from` to the port `to`.
    bool linked(const std::string& from, const std::string& to) const;
    std::size_t playingStreams() const;
    void keepAwake(const std::vector<std::string>& sinks);

    TemporaryFolder folder_;
    Kind kind_;
    std::vector<std::string> modules_;
    std::string address_;
    // In the order they were started; the ones that answer clients come last.
    std::vector<pid_t> servers_;
    std::vector<pid_t> listeners_;
};

}  // namespace quorvel::testing

// Skips the test, or fails it where the services are required, when the test sound server isn't running.
#define REQUIRE_SOUND_SERVER() \
    QUORVEL_REQUIRE_SERVICE(::quorvel::testing::PrivateSoundServer::sharedServerAvailable(), "The test sound server")
