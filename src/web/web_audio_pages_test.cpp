// Protected and user audio pages: selections from the stored values, the forms' fields at their edges,
// the sound-file cache and its release, custom downloads and their fallback.
#include "web/web_audio_pages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "web/page_data.h"
#include "web/web_session_test_env.h"
#include "web/web_sources.h"

namespace {

class SoundSources : public WebSources {
public:
    std::unique_ptr<std::vector<KX::String>> fetchSoundFiles(const KX::String& url) override
    {
        {
            // A silent server: the fetch ends only when the test lets it.
            std::unique_lock<std::mutex> lock(mutex);
            fetches.push_back(url.c_str());
            answer.wait(lock, [this] { return !silent; });
        }
        if (!reachable)
            return nullptr;
        auto files = std::make_unique<std::vector<KX::String>>();
        for (const char* f : {"a.wav", "b.WAV", "it's.wav"})
            files->push_back(f);
        return files;
    }
    bool downloadCustomTone(int type, const KX::String& url, const KX::String& file) override
    {
        downloads.push_back(std::to_string(type) + " " + url.c_str() + " " + file.c_str());
        return downloadOk;
    }
    void answerNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        silent = false;
        answer.notify_all();
    }
    std::mutex mutex;
    std::condition_variable answer;
    bool silent = false;
    bool reachable = true;
    bool downloadOk = true;
    std::vector<std::string> fetches, downloads;
};

class AudioPages : public WebSessionTest {
protected:
    void SetUp() override
    {
        WebSessionTest::SetUp();
        resetPageMemories();
        releaseSoundFileList();
        webInstallSources(&src_);
        {
            audio_info_WA a;
            m_->audio_info().sound_url = "http://sounds/";
        }
        m_->CheckReboot();
        login();
        output();
    }
    void TearDown() override
    {
        src_.answerNow();
        stopSoundListFetch();
        releaseSoundFileList();
        webInstallSources(nullptr);
        resetPageMemories();
        WebSessionTest::TearDown();
    }
    const audio_info& audio() { return m_->audio_info(); }
    SoundSources src_;
};

TEST_F(AudioPages, ProtectedPageSelections)
{
    {
        audio_info_WA a;
        sip_config_WA s;
        m_->audio_info().codec = 2;
        m_->audio_info().local_preferred = false;
        m_->audio_info().distinctive_ring = true;
        m_->sip_config().encryption = 3;
    }
    WebAnswer a = page("PSettings_Audio");
    EXPECT_TRUE(has(a, "<option value='2' SELECTED>G.729A</option>"));
    EXPECT_TRUE(has(a, "<option value='1' SELECTED>No</option>"));
    EXPECT_TRUE(has(a, "<option value='0' SELECTED>Allow</option>"));
    EXPECT_TRUE(has(a, "<option value='3' SELECTED>Never On</option>"));
    EXPECT_TRUE(has(a, "id='sound_url' value='http://sounds/' maxlength='128' size='40'"));
    EXPECT_EQ(pageMemories().pSettings, 5);
    {
        audio_info_WA w;
        m_->audio_info().codec = 7;
    }
    a = page("PSettings_Audio");
    const size_t list = a.out.find("name='codec'");
    EXPECT_EQ(a.out.substr(list, a.out.find("</select>", list) - list).find("SELECTED"), std::string::npos);
}

TEST_F(AudioPages, ProtectedFormFlagsCodecRestartAndSoundList)
{
    page("USettings_Audio");
    EXPECT_EQ(src_.fetches.size(), 1u);
    post({{"form", "PSettings_Audio"}, {"Save", "Update"}, {"codec", "0"}, {"local_preferred", "1"},
        {"encryption", "2"}, {"distinctive_ring", "0"}, {"sound_url", "http://sounds/"}});
    EXPECT_FALSE(audio().local_preferred);
    EXPECT_TRUE(audio().distinctive_ring);
    EXPECT_EQ(m_->sip_config().encryption, 2);
    EXPECT_FALSE(webUserMode()->rebootPending_);
    page("USettings_Audio");
    EXPECT_EQ(src_.fetches.size(), 1u);  // same URL: the list stays cached
    // A flag takes only its list's indexes ("00" or an empty field is refused and the flag kept); a
    // missing codec stores 0; a new URL releases the list.
    {
        audio_info_WA a;
        m_->audio_info().codec = 1;
    }
    m_->CheckReboot();
    post({{"form", "PSettings_Audio"}, {"Save", "Update"}, {"local_preferred", "00"}, {"distinctive_ring", ""},
        {"sound_url", ""}});
    EXPECT_EQ(audio().codec, 0);
    EXPECT_FALSE(audio().local_preferred);
    EXPECT_TRUE(audio().distinctive_ring);
    EXPECT_TRUE(webUserMode()->rebootPending_);
    page("USettings_Audio");
    EXPECT_EQ(src_.fetches, (std::vector<std::string> {"http://sounds/", ""}));
    // Without Save=Update nothing changes.
    post({{"form", "PSettings_Audio"}, {"Save", "x"}, {"codec", "3"}});
    EXPECT_EQ(audio().codec, 0);
}

// The protected form says on its own page what it refused, from both sections it stores, and the user
// audio page stays quiet.
TEST_F(AudioPages, ProtectedFormSaysItsRefusalsOnItsPage)
{
    {
        sip_config_WA s;
        m_->sip_config().encryption = 1;
    }
    post({{"form", "PSettings_Audio"}, {"Save", "Update"}, {"codec", "0"}, {"local_preferred", "1"},
        {"encryption", "4"}, {"distinctive_ring", "0"}, {"sound_url", "http://sounds/"}});
    EXPECT_EQ(m_->sip_config().encryption, 1);
    EXPECT_FALSE(has(page("USettings_Audio"), "it was kept"));
    const WebAnswer a = page("PSettings_Audio");
    EXPECT_TRUE(has(a, "ENCRYPTION is not a number from 0 to 3; it was kept.")) << a.out.substr(0, 3000);
    EXPECT_FALSE(has(page("PSettings_Audio"), "it was kept"));
}

TEST_F(AudioPages, UserPageListsAndTemplates)
{
    {
        audio_info_WA a;
        m_->audio_info().distinctive_ring = false;
        m_->audio_info().set_int_ring_tone(2);
        m_->audio_info().set_hold_tone(1);
    }
    WebAnswer a = page("USettings_Audio");
    EXPECT_FALSE(has(a, "name='ext_ring_tone'"));
    EXPECT_TRUE(has(a, "<option value='2' SELECTED>short ring</option>"));
    EXPECT_TRUE(has(a, "onChange='int_ring_tone_changed(this.selectedIndex);' style='width:160'"));
    EXPECT_TRUE(has(a, "name='int_cust_ring' id='int_cust_ring' DISABLED"));
    const size_t hold = a.out.find("name='hold_tone'");
    const std::string holdList = a.out.substr(hold, a.out.find("</select>", hold) - hold);
    EXPECT_EQ(holdList.find("SELECTED"), std::string::npos);
    EXPECT_EQ(holdList.find("value='1'"), std::string::npos);
    EXPECT_EQ(pageMemories().userSettings, 2);
    {
        audio_info_WA w;
        m_->audio_info().distinctive_ring = true;
        m_->audio_info().set_int_ring_tone(4);
        m_->audio_info().int_cust_ring = "it's.wav";
    }
    a = page("USettings_Audio");
    EXPECT_TRUE(has(a, "name='ext_ring_tone'"));
    EXPECT_TRUE(has(a, "<option value='it&#39;s.wav' SELECTED>it&#39;s.wav</option>"));
    EXPECT_FALSE(has(a, "id='int_cust_ring' DISABLED"));
    EXPECT_TRUE(has(a, "<option value='b.WAV'>b.WAV</option>"));
    // An unreachable server: empty lists, and every rendering asks again.
    releaseSoundFileList();
    src_.reachable = false;
    a = page("USettings_Audio");
    EXPECT_FALSE(has(a, "a.wav"));
    page("USettings_Audio");
    EXPECT_EQ(src_.fetches.size(), 3u);
}

// A sound server that does not answer never holds the page: it shows at once with what is known, the
// current file or "not available", and the list once the fetch (on its own thread) has ended.
TEST_F(AudioPages, SilentSoundServerDoesNotHoldThePage)
{
    {
        audio_info_WA w;
        m_->audio_info().distinctive_ring = true;
        m_->audio_info().int_cust_ring = "it's.wav";
        m_->audio_info().ext_cust_ring = "";
    }
    src_.silent = true;
    for (int visit = 0; visit < 2; ++visit) {
        const auto start = std::chrono::steady_clock::now();
        WebAnswer a = page("USettings_Audio");
        // The page waits half a second for the list and the fetch itself up to ten: a bound between
        // the two tells them apart on a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << visit;
        EXPECT_TRUE(has(a, "<option value='it&#39;s.wav' SELECTED>it&#39;s.wav</option>")) << visit;
        EXPECT_TRUE(has(a, "<option value='' SELECTED>not available</option>")) << visit;
        EXPECT_FALSE(has(a, "b.WAV")) << visit;
    }
    {
        std::lock_guard<std::mutex> lock(src_.mutex);
        EXPECT_EQ(src_.fetches.size(), 1u);  // one fetch at a time
    }
    src_.answerNow();
    WebAnswer a = page("USettings_Audio");
    EXPECT_TRUE(has(a, "<option value='b.WAV'>b.WAV</option>"));
    EXPECT_FALSE(has(a, "not available"));
    EXPECT_EQ(src_.fetches.size(), 1u);
}

TEST_F(AudioPages, UserFormStoresAndDownloads)
{
    {
        audio_info_WA a;
        m_->audio_info().distinctive_ring = false;
        m_->audio_info().set_ext_ring_tone(1);
    }
    std::map<std::string, std::string> f = {{"form", "USettings_Audio"}, {"Save", "Update"}, {"ext_ring_tone", "3"},
        {"ext_cust_ring", "x.wav"}, {"int_ring_tone", "4"}, {"int_cust_ring", "a.wav"}, {"int_call_answer", "1"},
        {"ext_call_answer", "2"}, {"vireo_call_answer", "9"}, {"int_call_disc", "2"}, {"ring_tone2", "5"},
        {"hold_tone", "3"}, {"key_click", "2"}, {"stutter_tone", "1"}};
    post(f);
    EXPECT_EQ(audio().ext_ring_tone(), 1);  // no separate rings: the external ring is left alone
    EXPECT_STREQ(audio().ext_cust_ring.c_str(), "");
    EXPECT_EQ(audio().int_ring_tone(), 4);
    EXPECT_STREQ(audio().int_cust_ring.c_str(), "a.wav");
    EXPECT_EQ(src_.downloads, std::vector<std::string> {"0 http://sounds/ a.wav"});
    EXPECT_EQ(audio().int_call_answer, 1);
    EXPECT_EQ(audio().ext_call_answer, 2);
    EXPECT_EQ(audio().vireo_call_answer, 0);  // 9 is no answer mode: the stored one stays
    EXPECT_EQ(audio().int_call_disconnect, 2);
    EXPECT_EQ(audio().ring_tone2(), 5);
    EXPECT_EQ(audio().hold_tone(), 3);
    EXPECT_EQ(audio().key_click(), 2);
    EXPECT_TRUE(audio().stutter_tone);
    EXPECT_EQ(audio().startup_tone, 0);
    // The same file again downloads nothing.
    post(f);
    EXPECT_EQ(src_.downloads.size(), 1u);
    // With separate rings: the external ring too; a failed download sets the ring back to 0.
    {
        audio_info_WA a;
        m_->audio_info().distinctive_ring = true;
    }
    src_.downloadOk = false;
    f["ext_ring_tone"] = "4";
    f["ring_tone2"] = "4";
    f["cust_ring2"] = "b.WAV";
    post(f);
    EXPECT_EQ(src_.downloads,
        (std::vector<std::string> {"0 http://sounds/ a.wav", "1 http://sounds/ x.wav", "7 http://sounds/ b.WAV"}));
    EXPECT_EQ(audio().ext_ring_tone(), 0);
    EXPECT_STREQ(audio().ext_cust_ring.c_str(), "");
    EXPECT_EQ(audio().ring_tone2(), 0);
    EXPECT_STREQ(audio().cust_ring2.c_str(), "");
    // Tones the audio manager refuses keep the stored ones.
    post({{"form", "USettings_Audio"}, {"Save", "Update"}, {"int_ring_tone", "5"}, {"int_cust_ring", "a.wav"},
        {"hold_tone", "4"}, {"key_click", "9"}, {"ring_tone2", "6"}});
    EXPECT_EQ(audio().int_ring_tone(), 4);
    EXPECT_EQ(audio().hold_tone(), 3);
    EXPECT_EQ(audio().key_click(), 2);
    EXPECT_EQ(audio().ring_tone2(), 0);
}

}  // namespace
