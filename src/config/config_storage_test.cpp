// Tests of the flash and file stores: layouts, messages, failures and saves cut short or killed.
#include "config/config_storage.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/cfg_mgr_debug_group.h"
#include "config/config_test_env.h"
#include "config/kx_config_manager.h"
#include "hxl/hxl_exception.h"

namespace {

// Thrown by a partition to stop a save where it is, as a crash would.
struct Interrupted { };

// A flash partition in a file: erased bytes read 0xFF and a write can only clear bits. After
// ops_left operations (a write, or the erase of one block) the next one is cut short: a write stores
// half its bytes, then it stops.
class FilePartition : public ConfigPartition {
public:
    FilePartition(const std::string& path, uint32_t size, uint32_t erase_size, int* ops_left,
        const std::pair<uint32_t, uint32_t>* bad)
        : size_(size)
        , erase_size_(erase_size)
        , ops_left_(ops_left)
        , bad_(bad)
    {
        fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0)
            throw HXL_Exception("Cannot open '%s'", path.c_str());
    }
    ~FilePartition() override { close(fd_); }
    uint32_t size() const override { return size_; }
    uint32_t erase_size() const override { return erase_size_; }
    void Erase(uint32_t offset, uint32_t length) override
    {
        for (uint32_t start = offset; start < offset + length && start < size_; start += erase_size_) {
            step();
            const std::vector<char> ff(erase_size_, '\xFF');
            const uint32_t n = start + erase_size_ > size_ ? size_ - start : erase_size_;
            if (pwrite(fd_, ff.data(), n, start) != static_cast<ssize_t>(n))
                throw HXL_Exception("erase failed");
        }
    }
    void Read(uint32_t offset, void* buffer, uint32_t length) override
    {
        if (bad_ && offset < bad_->second && bad_->first < offset + length)
            throw HXL_Exception("bad block at %u", bad_->first);
        if (offset + length > size_ || pread(fd_, buffer, length, offset) != static_cast<ssize_t>(length))
            throw HXL_Exception("read(%u), read only", length);
    }
    void Write(uint32_t offset, const void* buffer, uint32_t length) override
    {
        const bool cut = step_is_last();
        if (offset + length > size_)
            throw HXL_Exception("write(%u) beyond the end", length);
        std::vector<unsigned char> now(length);
        Read(offset, now.data(), length);
        const unsigned char* in = static_cast<const unsigned char*>(buffer);
        for (uint32_t i = 0; i < length; ++i)
            now[i] &= in[i];
        const uint32_t n = cut ? length / 2 : length;
        if (pwrite(fd_, now.data(), n, offset) != static_cast<ssize_t>(n))
            throw HXL_Exception("write failed");
        if (cut)
            throw Interrupted();
    }

private:
    void step()
    {
        if (step_is_last())
            throw Interrupted();
    }
    bool step_is_last() { return ops_left_ && (*ops_left_)-- == 0; }

    int fd_;
    uint32_t size_;
    uint32_t erase_size_;
    int* ops_left_;
    const std::pair<uint32_t, uint32_t>* bad_;  // reads touching [first, second) fail
};

// Partitions cfg_1 and cfg_2 as files of a folder.
class FileFlash : public ConfigFlashPort {
public:
    FileFlash(const std::string& folder, uint32_t size, uint32_t erase_size)
        : folder_(folder)
        , size_(size)
        , erase_size_(erase_size)
    {
        const std::vector<char> ff(size, '\xFF');
        for (const char* name : {"cfg_1", "cfg_2"}) {
            FILE* f = fopen(path(name).c_str(), "wb");
            fwrite(ff.data(), 1, ff.size(), f);
            fclose(f);
        }
    }
    std::unique_ptr<ConfigPartition> Open(const char* name, bool) override
    {
        if (strcmp(name, "cfg_1") != 0 && strcmp(name, "cfg_2") != 0)
            throw HXL_Exception("Cannot find MTD device '%s'", name);
        return std::make_unique<FilePartition>(
            path(name), size_, erase_size_, ops_left, bad_reads.first < bad_reads.second ? &bad_reads : nullptr);
    }
    std::string path(const char* name) const { return folder_ + "/" + name; }
    std::string bytes(const char* name) const
    {
        std::string s(size_, '\0');
        FILE* f = fopen(path(name).c_str(), "rb");
        s.resize(fread(&s[0], 1, s.size(), f));
        fclose(f);
        return s;
    }
    void put(const char* name, uint32_t offset, const std::string& data)
    {
        const int fd = open(path(name).c_str(), O_WRONLY);
        EXPECT_EQ(pwrite(fd, data.data(), data.size(), offset), static_cast<ssize_t>(data.size()));
        close(fd);
    }
    int* ops_left = nullptr;
    std::pair<uint32_t, uint32_t> bad_reads {0, 0};  // a range where reads fail, for every partition

private:
    std::string folder_;
    uint32_t size_;
    uint32_t erase_size_;
};

// A store text of some length whose every line carries the mark, with its trailer.
std::string store_text(char mark, int lines)
{
    std::string t = "\n[HW_CONFIG]\n";
    for (int i = 0; i < lines; ++i)
        t.append("K").append(std::to_string(i)).append("=").append(20, mark).append("\n");
    return t + "\n[KX7_CONFIG]\nSERIAL_NO=000E3A12ABCD\n";
}

class ConfigStorageTest : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        folder_.reset(new Test_Folder("kx7_cfg"));
        dir_ = folder_->path();
        m_ = KXConfigManager::instance();
        HXL_Singleton<CfgMgrDebugGroup>::instance()->settings().max_level = 2;
        set_config_base_name((dir_ + "/QelWren").c_str());
        output();
    }
    void TearDown() override
    {
        set_config_base_name(nullptr);
        folder_.reset();
        ConfigTest::TearDown();
    }
    // Saves through the manager's chosen medium; the text is stored with its NUL.
    bool save(int store, const std::string& text)
    {
        return m_->SaveConfig(text.c_str(), static_cast<uint32_t>(text.size() + 1), store) > 0;
    }
    std::string load(int store)
    {
        std::vector<char> buffer(KXConfigManager::TEXT_BUFFER_SIZE);
        const int n = m_->LoadConfig(buffer.data(), static_cast<uint32_t>(buffer.size()), store);
        return std::string(buffer.data(), static_cast<size_t>(n));
    }
    // A child process saves two texts by turns, reporting each whole save on a pipe; it is
    // killed after a few saves and a varying delay. Each time the store reads back
    // whole as one of the two.
    void expect_killed_saves_leave_old_or_new(ConfigStorage& storage, int store)
    {
        const std::string texts[2] = {store_text('a', 800), store_text('b', 1200)};
        ASSERT_TRUE(save(store, texts[0]));
        for (int round = 0; round < 10; ++round) {
            const int wanted = round % 3;
            int report[2];
            ASSERT_EQ(pipe(report), 0);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                alarm(60);  // never outlives a failed parent
                close(report[0]);
                for (int n = 1;; ++n) {
                    const std::string& t = texts[n % 2];
                    storage.Save(store, t.c_str(), static_cast<uint32_t>(t.size() + 1));
                    if (write(report[1], "s", 1) != 1)
                        _exit(1);
                }
            }
            close(report[1]);
            int saves = 0;
            char byte;
            pollfd p = {report[0], POLLIN, 0};
            while (saves < wanted && poll(&p, 1, 30000) == 1 && read(report[0], &byte, 1) == 1)
                ++saves;
            usleep(static_cast<useconds_t>(round * 337 % 1000));
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            close(report[0]);
            ASSERT_EQ(saves, wanted) << "the child stopped saving";
            const std::string now = load(store);
            ASSERT_TRUE(now == texts[0] || now == texts[1]) << "round " << round << ": " << now.size() << " bytes";
        }
    }
    std::string file(int store) const { return dir_ + (store == 0 ? "/QelWren.cfg" : "/QelWren.cf2"); }

    std::unique_ptr<Test_Folder> folder_;
    std::string dir_;
    KXConfigManager* m_ = nullptr;
};

TEST_F(ConfigStorageTest, FileStoreLayoutModeAndMessages)
{
    const std::string text = store_text('a', 3);
    ASSERT_TRUE(save(0, text));
    std::string log = output();
    EXPECT_NE(log.find("[INFO] SaveConfig: " + std::to_string(text.size() + 1) + " bytes written to " + file(0)),
        std::string::npos)
        << log;
    struct stat st;
    ASSERT_EQ(stat(file(0).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, static_cast<off_t>(text.size() + 1));  // the text and one NUL

    EXPECT_EQ(load(0), text);
    log = output();
    EXPECT_NE(
        log.find("LoadConfig: " + std::to_string(text.size() + 1) + " bytes read from " + file(0)), std::string::npos)
        << log;

    EXPECT_EQ(load(1), "");
    EXPECT_NE(output().find("[ERR] LoadConfig: can't open " + file(1)), std::string::npos);

    // A store file and a leftover temporary file of other modes end up 0600 and whole.
    ASSERT_EQ(chmod(file(0).c_str(), 0644), 0);
    FILE* stale = fopen((file(0) + ".tmp").c_str(), "w");
    fputs("half a text", stale);
    fclose(stale);
    chmod((file(0) + ".tmp").c_str(), 0666);
    ASSERT_TRUE(save(0, store_text('b', 2)));
    ASSERT_EQ(stat(file(0).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(stat((file(0) + ".tmp").c_str(), &st), 0);
    EXPECT_EQ(load(0), store_text('b', 2));
}

// The saver tries a failed save again until it succeeds: a run of the same failure is logged once; a good
// save in between, or another cause, logs it again; each store's failures are its own.
TEST_F(ConfigStorageTest, ARunOfTheSameSaveFailureIsLoggedOnce)
{
    const std::string missing = dir_ + "/missing/QelWren";
    set_config_base_name(missing.c_str());
    EXPECT_FALSE(save(1, "x"));
    EXPECT_FALSE(save(1, "x"));
    EXPECT_FALSE(save(0, "x"));
    std::string log = output();
    EXPECT_EQ(count_of(log, "[ERR] SaveConfig: can't open " + missing + ".cf2.tmp"), 1u) << log;
    EXPECT_EQ(count_of(log, "[ERR] SaveConfig: can't open " + missing + ".cfg.tmp"), 1u) << log;

    set_config_base_name((dir_ + "/QelWren").c_str());
    ASSERT_EQ(mkdir(file(1).c_str(), 0700), 0);
    ASSERT_EQ(mkdir((file(1) + "/in_the_way").c_str(), 0700), 0);
    EXPECT_FALSE(save(1, "x"));  // another cause
    EXPECT_EQ(count_of(output(), "[ERR] SaveConfig: rename of"), 1u);
    ASSERT_EQ(rmdir((file(1) + "/in_the_way").c_str()), 0);
    ASSERT_EQ(rmdir(file(1).c_str()), 0);
    EXPECT_TRUE(save(1, "x"));
    set_config_base_name(missing.c_str());
    EXPECT_FALSE(save(1, "x"));
    EXPECT_EQ(count_of(output(), "[ERR] SaveConfig: can't open " + missing + ".cf2.tmp"), 1u);
}

TEST_F(ConfigStorageTest, FileStoreFailures)
{
    set_config_base_name((dir_ + "/missing/QelWren").c_str());
    EXPECT_FALSE(save(0, "x"));
    EXPECT_NE(output().find("[ERR] SaveConfig: can't open " + dir_ + "/missing/QelWren.cfg.tmp: "), std::string::npos);

    // A failed rename names both files; the store keeps what it held.
    set_config_base_name((dir_ + "/QelWren").c_str());
    ASSERT_EQ(mkdir(file(0).c_str(), 0700), 0);
    ASSERT_EQ(mkdir((file(0) + "/in_the_way").c_str(), 0700), 0);
    EXPECT_FALSE(save(0, "x"));
    EXPECT_NE(output().find("[ERR] SaveConfig: rename of " + file(0) + ".tmp to " + file(0) + " failed: "),
        std::string::npos);

    // A file longer than the text buffer is refused rather than read cut.
    set_config_base_name((dir_ + "/QelWren").c_str());
    FILE* f = fopen(file(1).c_str(), "w");
    const std::string big(KXConfigManager::TEXT_BUFFER_SIZE + 1, 'x');
    fwrite(big.data(), 1, big.size(), f);
    fclose(f);
    EXPECT_EQ(load(1), "");
    EXPECT_NE(output().find("is larger than 65536 bytes"), std::string::npos);

    // Exactly the buffer is still read.
    f = fopen(file(1).c_str(), "w");
    fwrite(big.data(), 1, big.size() - 1, f);
    fclose(f);
    EXPECT_EQ(load(1).size(), big.size() - 1);
}

TEST_F(ConfigStorageTest, FlashStoreAlternatesSlotsAndKeepsBytesFF)
{
    FileFlash flash(dir_, 0x40000, 0x10000);
    config_ports::install(&flash);
    m_->SetUseFlash(true);

    EXPECT_EQ(load(0), "");  // erased
    EXPECT_NE(output().find("[INFO] LoadConfig[0]: 0 bytes read"), std::string::npos);

    const std::string a = "\nGREETING=Gr\xFF\xFF" + store_text('a', 10);
    ASSERT_TRUE(save(0, a));
    EXPECT_NE(
        output().find("[INFO] SaveConfig[0]: " + std::to_string(a.size() + 1) + " bytes written"), std::string::npos);
    EXPECT_EQ(load(0), a);
    EXPECT_NE(output().find("LoadConfig[0]: " + std::to_string(a.size()) + " bytes read"), std::string::npos);

    // The first copy went to the upper slot; the next goes below it, and the newest wins.
    const std::string b = store_text('b', 5);
    ASSERT_TRUE(save(0, b));
    EXPECT_EQ(load(0), b);
    const std::string raw = flash.bytes("cfg_1");
    EXPECT_EQ(raw.substr(0, b.size() + 1), b + '\0');
    EXPECT_EQ(raw.substr(0x20000, a.size() + 1), a + '\0');
    ASSERT_TRUE(save(0, a));
    EXPECT_EQ(load(0), a);
    EXPECT_EQ(load(1), "");  // the other partition is untouched

    // Erasing addresses both partitions whatever the medium.
    m_->SetUseFlash(false);
    m_->CleanFlashCfg();
    m_->SetUseFlash(true);
    EXPECT_EQ(load(0), "");
}

TEST_F(ConfigStorageTest, FlashPlainLayoutIsStillRead)
{
    FileFlash flash(dir_, 0x40000, 0x10000);
    config_ports::install(&flash);
    m_->SetUseFlash(true);

    // Text, NUL, erased flash: a byte 0xFF inside the text no longer ends it.
    const std::string old = store_text('o', 4) + "NAME=\xFFmile\n";
    flash.put("cfg_2", 0, old + '\0');
    EXPECT_EQ(load(1), old);

    // A first save leaves that copy in place until the new one is committed.
    const std::string fresh = store_text('n', 4);
    ASSERT_TRUE(save(1, fresh));
    EXPECT_EQ(flash.bytes("cfg_2").substr(0, old.size()), old);
    EXPECT_EQ(load(1), fresh);

    // A plain text filling the whole buffer without its NUL is handed on with a warning.
    FileFlash full(dir_, 0x40000, 0x10000);
    config_ports::install(&full);
    full.put("cfg_1", 0, std::string(KXConfigManager::TEXT_BUFFER_SIZE, 'x'));
    EXPECT_EQ(load(0).size(), static_cast<size_t>(KXConfigManager::TEXT_BUFFER_SIZE));
    EXPECT_NE(output().find("[WARN] LoadConfig[0]: buffer is possibly incomplete"), std::string::npos);
}

// The commit record's CRC covers the slot's text and its NUL (nothing after), the sequence and the
// length: a slot changed after its commit is refused, and every fallback to the older copy, a
// refused slot and a store with no valid copy are logged with the reason.
TEST_F(ConfigStorageTest, FlashCommitRecordGuardsTheTextOfItsSlot)
{
    const std::string older = store_text('a', 10), newer = store_text('b', 12);
    struct Case {
        const char* what;
        uint32_t newer_offset;  // changed byte of the newer copy (slot 0, record at 0x1FFF0), or none (~0u)
        uint32_t older_offset;  // changed byte of the older copy (slot 1 at 0x20000, record at 0x3FFF0), or none
        std::string expected;
        const char* log;
    };
    const uint32_t none = ~0u, record0 = 0x1FFF0, record1 = 0x3FFF0;
    const uint32_t nul = static_cast<uint32_t>(newer.size());
    const char* const fallback = "[ERR] LoadConfig[0]: slot 0 (sequence 2) refused, its content does not match its "
                                 "commit record; slot 1 (sequence 1) used";
    const Case cases[] = {
        {"untouched", none, none, newer, nullptr},
        {"first byte of the newer text", 0, none, older, fallback},
        {"the newer text's NUL", nul, none, older, fallback},
        {"the byte after the NUL", nul + 1, none, newer, nullptr},
        {"the newer record's mark", record0 + 1, none, older,
            "[ERR] LoadConfig[0]: slot 0 refused, its commit record is damaged; slot 1 (sequence 1) used"},
        {"the newer record's last mark byte", record0 + 3, none, older,
            "[ERR] LoadConfig[0]: slot 0 refused, its commit record is damaged; slot 1 (sequence 1) used"},
        {"the newer record's sequence", record0 + 7, none, older,
            "[ERR] LoadConfig[0]: slot 0 (sequence 1) refused, its content does not match its commit record; "
            "slot 1 (sequence 1) used"},
        {"the newer record's highest sequence byte", record0 + 4, none, older,
            "[ERR] LoadConfig[0]: slot 0 (sequence 16777218) refused"},
        {"the newer record's length", record0 + 11, none, older, "[ERR] LoadConfig[0]: slot 0 (sequence 2) refused"},
        {"the newer record's CRC", record0 + 15, none, older, fallback},
        {"the older record's sequence", none, record1 + 6, newer,
            "[ERR] LoadConfig[0]: slot 1 (sequence 257) refused, its content does not match its commit record; "
            "slot 0 (sequence 2) used"},
        {"both copies", 7, 0x20000 + 7, "", "[ERR] LoadConfig[0]: no slot holds a valid commit record, store refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileFlash flash(dir_, 0x40000, 0x10000);
        config_ports::install(&flash);
        m_->SetUseFlash(true);
        ASSERT_TRUE(save(0, older));  // slot 1, sequence 1
        ASSERT_TRUE(save(0, newer));  // slot 0, sequence 2
        if (c.newer_offset != none)
            flash.put("cfg_1", c.newer_offset, "\x01");
        if (c.older_offset != none)
            flash.put("cfg_1", c.older_offset, "\x01");
        output();
        EXPECT_EQ(load(0), c.expected);
        const std::string log = output();
        if (c.log)
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("[ERR]"), std::string::npos) << log;
    }
}

// A read error in either slot (its record or its text) refuses that slot alone: the other is loaded,
// and the refusal is logged with the error.
TEST_F(ConfigStorageTest, FlashReadErrorInOneSlotLeavesTheOther)
{
    const std::string older = store_text('a', 10), newer = store_text('b', 12);
    struct Case {
        const char* what;
        uint32_t from, to;  // reads touching [from, to) fail
        std::string expected;
        const char* log;
    };
    const Case cases[] = {
        {"the newer record", 0x1FFF0, 0x20000, older,
            "[ERR] LoadConfig[0]: slot 0 refused, unreadable: bad block at 131056; slot 1 (sequence 1) used"},
        {"the newer text's last byte", static_cast<uint32_t>(newer.size()), static_cast<uint32_t>(newer.size()) + 1,
            older, "[ERR] LoadConfig[0]: slot 0 (sequence 2) refused, unreadable: bad block at"},
        {"the older record", 0x3FFF0, 0x40000, newer,
            "[ERR] LoadConfig[0]: slot 1 refused, unreadable: bad block at 262128; slot 0 (sequence 2) used"},
        {"the older text", 0x20000, 0x20001, newer, "[ERR] LoadConfig[0]: slot 1 (sequence 1) refused, unreadable"},
        {"both records", 0x1FFF0, 0x40000, "", "[ERR] LoadConfig[0]: slot 1 refused, unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileFlash flash(dir_, 0x40000, 0x10000);
        config_ports::install(&flash);
        m_->SetUseFlash(true);
        ASSERT_TRUE(save(0, older));
        ASSERT_TRUE(save(0, newer));
        flash.bad_reads = {c.from, c.to};
        output();
        EXPECT_EQ(load(0), c.expected);
        const std::string log = output();
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
}

// Copies committed before the record's CRC covered the sequence (mark "KXC1": CRC of the text alone)
// are still read; two valid copies whose sequences do not follow each other are logged.
TEST_F(ConfigStorageTest, FlashEarlierRecordsAreStillRead)
{
    auto record = [](uint32_t sequence, const std::string& text) {
        std::string r = "KXC1";
        const uint32_t crc = config_crc32(0, text.data(), static_cast<uint32_t>(text.size()));
        for (uint32_t v : {sequence, static_cast<uint32_t>(text.size()), crc})
            for (int shift = 24; shift >= 0; shift -= 8)
                r += static_cast<char>(v >> shift);
        return r;
    };
    const std::string a = store_text('a', 3), b = store_text('b', 4);
    FileFlash flash(dir_, 0x40000, 0x10000);
    config_ports::install(&flash);
    m_->SetUseFlash(true);
    flash.put("cfg_1", 0, a + '\0');
    flash.put("cfg_1", 0x1FFF0, record(5, a + '\0'));
    flash.put("cfg_1", 0x20000, b + '\0');
    flash.put("cfg_1", 0x3FFF0, record(6, b + '\0'));
    output();
    EXPECT_EQ(load(0), b);
    EXPECT_EQ(output().find("[ERR]"), std::string::npos);

    // Sequences 5 and 9 cannot both be whole: the newer-looking copy is used, and that is logged.
    flash.put("cfg_1", 0x3FFF0, record(9, b + '\0'));
    EXPECT_EQ(load(0), b);
    EXPECT_NE(output().find("[ERR] LoadConfig[0]: the sequences of slot 0 (5) and slot 1 (9) do not follow each "
                            "other; slot 1 used"),
        std::string::npos);

    // The next save commits with the current record, one above the newest.
    ASSERT_TRUE(save(0, a));
    EXPECT_EQ(flash.bytes("cfg_1").substr(0x1FFF0, 8), std::string("KXC2\0\0\0\x0A", 8));
    EXPECT_EQ(load(0), a);
}

TEST_F(ConfigStorageTest, FlashFailuresAreLogged)
{
    m_->SetUseFlash(true);
    EXPECT_EQ(load(0), "");
    EXPECT_FALSE(save(1, "x"));
    m_->CleanFlashCfg();
    const std::string log = output();
    EXPECT_NE(log.find("[ERR] LoadConfig[0]: Cannot find MTD device 'cfg_1'"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERR] SaveConfig[1]: Cannot find MTD device 'cfg_2'"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERR] CleanFlashCfg failed for cfg_1: Cannot find MTD device 'cfg_1'"), std::string::npos);
    EXPECT_NE(log.find("[ERR] CleanFlashCfg failed for cfg_2: Cannot find MTD device 'cfg_2'"), std::string::npos);

    // A partition too small for two copies keeps one; a text larger than it is refused.
    FileFlash small(dir_, 0x11000, 0x1000);
    config_ports::install(&small);
    ASSERT_TRUE(save(0, store_text('s', 3)));
    EXPECT_EQ(load(0), store_text('s', 3));
    EXPECT_FALSE(save(0, std::string(0x11000, 'y')));
    EXPECT_NE(output().find("[ERR] SaveConfig[0]:"), std::string::npos);
    EXPECT_EQ(load(0), store_text('s', 3));
}

TEST_F(ConfigStorageTest, FlashSaveCutShortAtAnyStepLeavesOldOrNew)
{
    FileFlash flash(dir_, 0x40000, 0x10000);
    config_ports::install(&flash);
    m_->SetUseFlash(true);
    FlashConfigStorage storage;
    const std::string texts[] = {store_text('a', 40), store_text('b', 90), store_text('c', 10)};
    ASSERT_TRUE(save(0, texts[0]));

    // Cut each save at every one of its steps in turn, then let one save through, and go on.
    int current = 0;
    for (int round = 1; round <= 4; ++round) {
        const std::string& next = texts[round % 3];
        for (int cut_at = 0;; ++cut_at) {
            int ops_left = cut_at;
            flash.ops_left = &ops_left;
            bool done = false;
            try {
                done = storage.Save(0, next.c_str(), static_cast<uint32_t>(next.size() + 1));
            } catch (const Interrupted&) {
            }
            flash.ops_left = nullptr;
            const std::string now = load(0);
            ASSERT_TRUE(now == texts[current] || now == next) << "round " << round << " cut at " << cut_at;
            if (done) {
                EXPECT_EQ(now, next);
                break;
            }
        }
        current = round % 3;
    }
}

// A commit record as a save writes it: mark "KXC2", sequence, length, CRC over the text and then
// the sequence and length, each big-endian.
std::string commit_record_for(uint32_t sequence, const std::string& text)
{
    std::string r = "KXC2";
    for (uint32_t v : {sequence, static_cast<uint32_t>(text.size())})
        for (int shift = 24; shift >= 0; shift -= 8)
            r += static_cast<char>(v >> shift);
    const uint32_t crc =
        config_crc32(config_crc32(0, text.data(), static_cast<uint32_t>(text.size())), r.data() + 4, 8);
    for (int shift = 24; shift >= 0; shift -= 8)
        r += static_cast<char>(crc >> shift);
    return r;
}

// A save cut at each of its steps (the erase of each block of its slot, the text, the record) leaves
// the newest copy in use; a cut once the slot's commit record is erased is logged as an interrupted
// save, never as a damaged slot. Slots of two blocks of 0x10000: slot 0 at 0, slot 1 at 0x20000.
TEST_F(ConfigStorageTest, FlashSaveCutAtEachBlockIsLoggedAsInterrupted)
{
    const std::string texts[] = {
        store_text('a', 1200), store_text('b', 40), store_text('c', 1100), store_text('d', 900)};
    struct Case {
        const char* what;
        int saves_before;  // whole saves of texts[0], texts[1], ... before the cut one
        int cut_at;  // operations of the cut save that complete
        int expected;  // the text loaded after the cut (-1: none)
        const char* log;  // nullptr: no warning and no error
    };
    const char* const into1 = "[WARN] LoadConfig[0]: slot 1 holds no commit record, a save was interrupted; slot 0 "
                              "(sequence 2) used";
    const char* const into0 = "[WARN] LoadConfig[0]: slot 0 holds no commit record, a save was interrupted; slot 1 "
                              "(sequence 3) used";
    const Case cases[] = {
        {"slot 1, before anything", 2, 0, 1, nullptr},
        {"slot 1, its record block erased", 2, 1, 1, into1},
        {"slot 1, half its text", 2, 2, 1, into1},
        {"slot 0, before anything", 3, 0, 2, nullptr},
        {"slot 0, its record block erased", 3, 1, 2, into0},
        {"slot 0, half its text", 3, 2, 2, into0},
        {"the first save, half its text", 0, 2, -1,
            "[WARN] LoadConfig[0]: slot 1 holds no commit record, a save was interrupted\n"},
        {"slot 0 beside a first commit, which may be the plain layout", 1, 2, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileFlash flash(dir_, 0x40000, 0x10000);
        config_ports::install(&flash);
        m_->SetUseFlash(true);
        for (int i = 0; i < c.saves_before; ++i)
            ASSERT_TRUE(save(0, texts[i]));
        FlashConfigStorage storage;
        const std::string& next = texts[c.saves_before];
        int ops_left = c.cut_at;
        flash.ops_left = &ops_left;
        EXPECT_THROW(storage.Save(0, next.c_str(), static_cast<uint32_t>(next.size() + 1)), Interrupted);
        flash.ops_left = nullptr;
        output();
        const std::string now = load(0);
        EXPECT_TRUE(now == (c.expected < 0 ? std::string() : texts[c.expected])) << now.size() << " bytes loaded";
        const std::string log = output();
        EXPECT_EQ(log.find("[ERR]"), std::string::npos) << log;
        if (c.log)
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("[WARN]"), std::string::npos) << log;
    }
}

// A commit record cut short while it is written (its first bytes written, the rest still erased
// flash) is a save that was interrupted, at each of its 15 cut points, whichever slot it was for:
// the other copy is used and a warning names the interrupted save, never a damaged slot. A cut
// record whose whole length does not fit or whose written CRC bytes are not the text's is still
// damage; a single slot with a cut record stays refused.
TEST_F(ConfigStorageTest, FlashRecordCutShortIsAnInterruptedSave)
{
    const std::string texts[] = {store_text('a', 30), store_text('b', 20), store_text('c', 25)};
    struct Slot {
        const char* what;
        int saves_before;  // whole saves before the one whose record is cut
        uint32_t record;  // offset of that save's record
        int expected;  // the text loaded (-1: none)
        const char* log;
    } slots[] = {
        {"the first save, slot 1", 0, 0x3FFF0, -1,
            "[WARN] LoadConfig[0]: slot 1 holds no commit record, a save was interrupted\n"},
        {"slot 0 beside a first commit", 1, 0x1FFF0, 0,
            "[WARN] LoadConfig[0]: slot 0 holds no commit record, a save was interrupted; slot 1 (sequence 1) "
            "used"},
        {"slot 1 beside slot 0", 2, 0x3FFF0, 1,
            "[WARN] LoadConfig[0]: slot 1 holds no commit record, a save was interrupted; slot 0 (sequence 2) "
            "used"},
    };
    for (const Slot& slot : slots) {
        const std::string& cut_text = texts[slot.saves_before];
        const std::string record =
            commit_record_for(static_cast<uint32_t>(slot.saves_before + 1), cut_text + std::string(1, '\0'));
        for (size_t written = 1; written < record.size(); ++written) {
            SCOPED_TRACE(std::string(slot.what) + ", " + std::to_string(written) + " record bytes");
            FileFlash flash(dir_, 0x40000, 0x10000);
            config_ports::install(&flash);
            m_->SetUseFlash(true);
            for (int i = 0; i <= slot.saves_before; ++i)
                ASSERT_TRUE(save(0, texts[i]));
            ASSERT_EQ(flash.bytes("cfg_1").substr(slot.record, 16), record);
            flash.put("cfg_1", slot.record, record.substr(0, written) + std::string(16 - written, '\xFF'));
            output();
            EXPECT_EQ(load(0), slot.expected < 0 ? std::string() : texts[slot.expected]);
            const std::string log = output();
            EXPECT_EQ(log.find("[ERR]"), std::string::npos) << log;
            EXPECT_NE(log.find(slot.log), std::string::npos) << log;
        }
    }

    // Damage that looks like a cut record, beside a good copy in slot 1 (record of slot 0 at 0x1FFF0).
    const std::string text = texts[1] + std::string(1, '\0');
    const std::string whole = commit_record_for(2, text);
    std::string wrong_crc = whole.substr(0, 13) + std::string(3, '\xFF');
    wrong_crc[12] = static_cast<char>(wrong_crc[12] ^ 0x01);
    const std::string long_length =
        whole.substr(0, 8) + std::string("\x00\xFF\xFF\xFF", 4) + whole[12] + "\xFF\xFF\xFF";
    const struct {
        const char* what;
        std::string record;
    } damaged[] = {{"a cut record whose CRC is not the text's", wrong_crc},
        {"a cut record whose length does not fit", long_length},
        {"a foreign first byte", "X" + std::string(15, '\xFF')}};
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.what);
        FileFlash flash(dir_, 0x40000, 0x10000);
        config_ports::install(&flash);
        m_->SetUseFlash(true);
        ASSERT_TRUE(save(0, texts[0]));
        ASSERT_TRUE(save(0, texts[1]));
        flash.put("cfg_1", 0x1FFF0, d.record);
        output();
        EXPECT_EQ(load(0), texts[0]);
        const std::string log = output();
        EXPECT_NE(log.find("[ERR] LoadConfig[0]: slot 0"), std::string::npos) << log;
        EXPECT_EQ(log.find("interrupted"), std::string::npos) << log;
    }

    // One slot over the whole partition: its old text is gone, the new one was never committed.
    FileFlash small(dir_, 0x10000, 0x10000);
    config_ports::install(&small);
    m_->SetUseFlash(true);
    ASSERT_TRUE(save(0, texts[0]));
    const std::string one = commit_record_for(1, texts[0] + std::string(1, '\0'));
    ASSERT_EQ(small.bytes("cfg_1").substr(0xFFF0, 16), one);
    small.put("cfg_1", 0xFFF0, one.substr(0, 6) + std::string(10, '\xFF'));
    output();
    EXPECT_EQ(load(0), "");
    const std::string log = output();
    EXPECT_NE(log.find("[ERR] LoadConfig[0]: slot 0 refused, its commit record was cut short, a save was interrupted"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("[ERR] LoadConfig[0]: no slot holds a valid commit record, store refused"), std::string::npos)
        << log;
}

// Sequences are compared across their wrap: 0 follows 0xFFFFFFFF, and 0x80000000 follows 0x7FFFFFFF.
TEST_F(ConfigStorageTest, FlashSequenceWrapsAround)
{
    const std::string a = store_text('a', 3), b = store_text('b', 4);
    struct Case {
        uint32_t slot0, slot1;  // sequences of a in slot 0 and b in slot 1
        const std::string& expected;
        const char* next_record;  // the first 8 bytes of the record the next save writes into the other slot
    };
    const Case cases[] = {
        {0xFFFFFFFFu, 0, b, "KXC2\0\0\0\x01"},
        {0, 0xFFFFFFFFu, a, "KXC2\0\0\0\x01"},
        {0xFFFFFFFEu, 0xFFFFFFFFu, b, "KXC2\0\0\0\0"},
        {0x7FFFFFFFu, 0x80000000u, b, "KXC2\x80\0\0\x01"},
        {0x80000000u, 0x7FFFFFFFu, a, "KXC2\x80\0\0\x01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.slot0 << " " << c.slot1);
        FileFlash flash(dir_, 0x40000, 0x10000);
        config_ports::install(&flash);
        m_->SetUseFlash(true);
        flash.put("cfg_1", 0, a + '\0');
        flash.put("cfg_1", 0x1FFF0, commit_record_for(c.slot0, a + '\0'));
        flash.put("cfg_1", 0x20000, b + '\0');
        flash.put("cfg_1", 0x3FFF0, commit_record_for(c.slot1, b + '\0'));
        output();
        EXPECT_EQ(load(0), c.expected);
        EXPECT_EQ(output().find("[ERR]"), std::string::npos);
        const std::string other = &c.expected == &a ? b : a;
        ASSERT_TRUE(save(0, other));
        const uint32_t record = &c.expected == &a ? 0x3FFF0 : 0x1FFF0;
        EXPECT_EQ(flash.bytes("cfg_1").substr(record, 8), std::string(c.next_record, 8));
        EXPECT_EQ(load(0), other);
    }
}

TEST_F(ConfigStorageTest, KilledFileSavesLeaveOldOrNew)
{
    FileConfigStorage storage;
    expect_killed_saves_leave_old_or_new(storage, 0);
}

TEST_F(ConfigStorageTest, KilledFlashSavesLeaveOldOrNew)
{
    FileFlash flash(dir_, 0x40000, 0x10000);
    config_ports::install(&flash);
    m_->SetUseFlash(true);
    FlashConfigStorage storage;
    expect_killed_saves_leave_old_or_new(storage, 1);
}

TEST_F(ConfigStorageTest, Crc32)
{
    EXPECT_EQ(config_crc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(config_crc32(config_crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
    EXPECT_EQ(config_crc32(0, "", 0), 0u);
}

}  // namespace
