// The program kx7 plays its start-up ring on the simulated speaker: every sample of "WAV/kring.wav"
// reaches the speaker side in order, and nothing is played after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/e2e/g711_reference.h"

namespace {

// Runs the real program in a forked child and compares what it writes to a speaker WAV file with
// the ring decoded from mu-law. The child gets its own network and host name namespaces, a fresh
// data folder, and the speaker file's path through the environment. The parent polls that growing
// file until enough samples have arrived, stops the child, and only then judges the log and the
// samples.
std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    // The top byte is widened before its shift, because a value of 128 or more shifted by 24 would
    // overflow int. The caller must ensure that four bytes exist from the offset.
    return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}

// The bytes of a WAV file's data chunk (chunks found by their ids).
std::vector<uint8_t> wav_data(const std::vector<uint8_t>& b)
{
    // Chunks start after the 12-byte RIFF header. A 16-byte chunk at 12 puts the next one at 12 +
    // 8 + 16 = 36; an odd size adds a pad byte.
    for (size_t at = 12; at + 8 <= b.size();) {
        const size_t size = le32(b, at + 4);
        if (std::string(b.begin() + long(at), b.begin() + long(at) + 4) == "data")
            return std::vector<uint8_t>(b.begin() + long(at) + 8, b.begin() + long(std::min(b.size(), at + 8 + size)));
        at += 8 + size + (size & 1);
    }
    return {};
}

std::string read_text(const std::string& path)
{
    const std::vector<uint8_t> b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

TEST(Kx7StartupTone, TheStartupRingReachesTheSpeakerWholeAndInOrder)
{
    char folder[] = "/tmp/kx7_tone_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = std::string(folder) + "/data";
    const std::string speaker = std::string(folder) + "/speaker.wav";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int out = open("/dev/null", O_WRONLY);
        if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0 || std::system("ip link set lo up") != 0 ||
            chdir(dir.c_str()) != 0 || dup2(input[0], STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            setenv("KX7_VOICE0_SINK", speaker.c_str(), 1) != 0)
            _exit(120);
        execl(KX7_PROGRAM, KX7_PROGRAM, "-e", static_cast<char*>(nullptr));
        _exit(121);
    }
    close(input[0]);
    std::string program = KX7_PROGRAM;
    const std::vector<uint8_t> ring = wav_data(read_bytes(program.substr(0, program.rfind('/')) + "/WAV/kring.wav"));
    ASSERT_GE(ring.size(), 1600u);
    std::vector<int> expected;
    for (uint8_t code : ring)
        expected.push_back(g711_reference::ulaw_decode(code));
    // Whole frames of 160 samples are played; the last may go the mixer's way as the port is given back.
    const size_t frames = ring.size() / 160;
    // A ring of 1700 samples has 10 whole frames, so 1440 to 1600 samples are accepted.
    const size_t least = (frames - 1) * 160;
    // The speaker's 16-bit samples from where the ring's first frame begins.
    auto heard = [&] {
        const std::vector<uint8_t> pcm = wav_data(read_bytes(speaker));
        std::vector<int> samples;
        for (size_t i = 0; i + 1 < pcm.size(); i += 2)
            samples.push_back(int16_t(uint16_t(pcm[i] | pcm[i + 1] << 8)));
        // Without a match the search returns the end, so the result is empty and polling goes on.
        const auto start = std::search(samples.begin(), samples.end(), expected.begin(), expected.begin() + 160);
        return std::vector<int>(start, samples.end());
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int status = 0;
    bool ended = false;
    while (heard().size() < least && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A child already reaped in the loop must not be signalled, since its pid may belong to
    // another process by now.
    if (!ended) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    close(input[1]);
    const std::string log = read_text(dir + "/kx7.log");
    ASSERT_FALSE(ended) << "kx7 ended early, status " << status << "\n" << log;
    EXPECT_EQ(log.find("not played"), std::string::npos) << log;
    // Read again after the stop, so samples that arrived after the last poll count towards the
    // upper limit.
    const std::vector<int> played = heard();
    ASSERT_GE(played.size(), least) << "samples of the ring heard\n" << log;
    EXPECT_LE(played.size(), frames * 160) << "nothing is played after the ring";
    EXPECT_TRUE(std::equal(played.begin(), played.end(), expected.begin())) << "not the ring's samples in order";
    std::system(("rm -rf " + std::string(folder)).c_str());
}

}  // namespace
