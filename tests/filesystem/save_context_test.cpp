/*
 * Exercises the save side of the file service: saves are grouped into contexts, one folder each
 * under the active profile. A write is queued with its context and reaches the disk when
 * UpdateSaveContext runs, so the tests queue, update, then look at the folder or at the state in
 * GetQueuedWrites. A context is named directly or, once opened, as CURRENT. A failed write raises
 * a popup through a hook, and the answer goes back through OnContextPopupAnswer. Profile names are
 * also checked for leading outside the save folder.
 */
#include "filesystem/gs_file.h"

#include "file_service_fixture.h"
#include "log_lines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

namespace fs = std::filesystem;

class SaveContexts : public FileServiceTest {
protected:
    fs::path Root() const { return dir.Path() / "Documents/Varossa"; }
    fs::path Context(const char* name) const { return Root() / "savegame/Player" / name; }

    // Copies the text into a malloc'd block without a terminator, because the queue takes over the
    // data and needs a pointer it can release.
    static void* Owned(const std::string& text)
    {
        void* p = std::malloc(text.size());
        std::memcpy(p, text.data(), text.size());
        return p;
    }
    // The last argument marks the copy as owned by the queue, so the caller must not free it, even
    // when the call is refused.
    bool Queue(const char* context, const char* name, const std::string& text)
    {
        return file->QueueSaveWrite(context, name, L"Bookmarks", Owned(text), uint32_t(text.size()), true);
    }

    std::vector<GSFile::ContextPopup> popups;
};

TEST_F(SaveContexts, FoldersOfEachKind)
{
    for (const char* name : {"", "savegame", "publisher", "marketplace"})
        EXPECT_TRUE(fs::is_directory(Root() / name)) << name;
    // Joining an empty name adds a trailing separator, so folder names can be appended directly;
    // kind 3 is expected to give the root with that separator.
    const std::string root = (Root() / "").string();
    EXPECT_EQ(file->SaveFolderPath(3), root);
    EXPECT_EQ(file->SaveFolderPath(GSFile::kSaveGame), root + "savegame");
    EXPECT_EQ(file->SaveFolderPath(GSFile::kSavePublisher), root + "publisher");
    EXPECT_EQ(file->SaveFolderPath(GSFile::kSaveMarketplace), root + "marketplace");
}

TEST_F(SaveContexts, WriteEnumerateReadBackAndDelete)
{
    EXPECT_EQ(file->ContextReady("bookmark", L"Bookmarks"), GSFile::kContextMissing);
    ASSERT_TRUE(Queue("bookmark", "b1.bmk", "first"));
    ASSERT_TRUE(Queue("bookmark", "b2.bmk", "second"));
    EXPECT_EQ(file->CountQueuedWrites(), 2);
    file->UpdateSaveContext();
    EXPECT_EQ(file->CountQueuedWrites(), 0);
    EXPECT_EQ(file->GetQueuedWrites().state, GSFile::kWriteDone);
    EXPECT_EQ(file->ContextReady("bookmark", L"Bookmarks"), GSFile::kContextReady);

    EXPECT_EQ(file->CountContextFiles("bookmark", "*.bmk"), 2);
    char name[32];
    // Indexes run from 0 over the matching names in order, so 1 is b2.bmk and 2 is past the end,
    // which fails and empties the buffer.
    ASSERT_TRUE(file->GetContextFileName("bookmark", "*.bmk", 1, name, sizeof name));
    EXPECT_STREQ(name, "b2.bmk");
    EXPECT_FALSE(file->GetContextFileName("bookmark", "*.bmk", 2, name, sizeof name));
    EXPECT_STREQ(name, "");
    GSFile::ContextDate date;
    ASSERT_TRUE(file->GetContextFileInfo("bookmark", "*.bmk", 0, name, 4, &date));
    EXPECT_STREQ(name, "b1."); // cut to the capacity
    // The file was written moments ago, so its date should be the current local one; tm counts
    // years from 1900 and months from 0, while ContextDate holds plain values.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(date.year, local.tm_year + 1900);
    EXPECT_EQ(date.month, local.tm_mon + 1);

    void* content = nullptr;
    uint32_t size = 0;
    // The stored name is b1.bmk, so this also needs a lookup that ignores case.
    ASSERT_TRUE(file->LoadFromContext("bookmark", "B1.BMK", &content, &size));
    EXPECT_EQ(std::string(static_cast<char*>(content), size), "first");
    std::free(content);
    char buffer[4];
    uint32_t count = 0;
    // The file holds 6 bytes and the buffer 4: a partial read succeeds, and count tells how much
    // arrived.
    ASSERT_TRUE(file->ReadFromContext("bookmark", "b2.bmk", buffer, sizeof buffer, &count));
    EXPECT_EQ(count, 4u);

    ASSERT_TRUE(file->DeleteContextFile("bookmark", "*.bmk", 0));
    EXPECT_FALSE(fs::exists(Context("bookmark") / "b1.bmk"));
    EXPECT_TRUE(file->DeleteFromContext("bookmark", "b2.bmk"));
    EXPECT_EQ(file->CountContextFiles("bookmark", "*"), 0);
    EXPECT_FALSE(file->DeleteFromContext("bookmark", "../../escape"));
}

TEST_F(SaveContexts, CurrentContext)
{
    EXPECT_FALSE(file->ReadFromContext("CURRENT", "x", nullptr, 0, nullptr));
    EXPECT_EQ(file->CountContextFiles("CURRENT", "*"), 0);
    // CURRENT stands for the open context and can't be opened as a context itself.
    EXPECT_FALSE(file->OpenCurrentContext("CURRENT"));
    ASSERT_TRUE(file->OpenCurrentContext("Photo"));
    // Photo is still held open, and a second context can't become current until it is closed.
    EXPECT_FALSE(file->OpenCurrentContext("IGE"));
    dir.WriteFile("Documents/Varossa/savegame/Player/Photo/p.jpg", "jpg");
    EXPECT_EQ(file->CountContextFiles("CURRENT", "*.jpg"), 1);
    // Writes queued for CURRENT go to the context held open.
    ASSERT_TRUE(Queue("CURRENT", "q.jpg", "queued"));
    file->UpdateSaveContext();
    EXPECT_EQ(dir.ReadFile("Documents/Varossa/savegame/Player/Photo/q.jpg"), "queued");
    file->CloseCurrentContext();
    EXPECT_EQ(file->CountContextFiles("CURRENT", "*.jpg"), 0);
    EXPECT_FALSE(file->IsCurrentContextOpen());
}

TEST_F(SaveContexts, QueueRefusals)
{
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(Queue("bookmark", ("b" + std::to_string(i)).c_str(), "x"));
    EXPECT_FALSE(Queue("bookmark", "b10", "x")); // no free slot; its owned data is released
    // Another context while these are queued: refused, and the queued ones keep their context.
    EXPECT_FALSE(Queue("Photo", "p.jpg", "y"));
    EXPECT_STREQ(file->GetQueuedWrites().contextName, "bookmark");
    EXPECT_FALSE(Queue("bookmark", "", "x"));
    EXPECT_FALSE(Queue("bookmark", "a-name-of-more-than-thirty-one-characters", "x"));
    // The hold makes an update leave the queue as it is; the first update after it is lifted
    // writes all ten files.
    file->SetContextHold(true);
    file->UpdateSaveContext();
    EXPECT_EQ(file->CountQueuedWrites(), 10);
    file->SetContextHold(false);
    file->UpdateSaveContext();
    EXPECT_EQ(file->CountQueuedWrites(), 0);
    EXPECT_EQ(file->GetQueuedWrites().state, GSFile::kWriteDone);
    EXPECT_EQ(file->CountContextFiles("bookmark", "*"), 10);
    EXPECT_FALSE(fs::exists(Context("Photo") / "p.jpg"));
    // Now that nothing is queued another context is taken.
    EXPECT_TRUE(Queue("Photo", "p.jpg", "y"));
    EXPECT_STREQ(file->GetQueuedWrites().contextName, "Photo");
}

TEST_F(SaveContexts, AnInterruptedSaveKeepsThePreviousOneAndSaysSo)
{
    file->SetContextPopupHook([this](const GSFile::ContextPopup& p) { popups.push_back(p); });
    ASSERT_TRUE(Queue("career", "save.dat", "old save"));
    file->UpdateSaveContext();
    // Saves go to a .tmp file that is then renamed over the old one, so a failing rename must
    // leave the old save whole and the .tmp removed.
    SetSaveRenameFunction([](const char*, const char*) { return false; }); // a crash before the rename
    ASSERT_TRUE(Queue("career", "save.dat", "new save"));
    {
        LogLines log;
        file->UpdateSaveContext();
        EXPECT_EQ(log.Count("Failed to write 'save.dat' to save context 'career'"), 1);
    }
    EXPECT_EQ(dir.ReadFile("Documents/Varossa/savegame/Player/career/save.dat"), "old save");
    EXPECT_FALSE(fs::exists(Context("career") / "save.dat.tmp"));
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].type, 0);
    EXPECT_EQ(popups[0].textHash, 604385810u);
    EXPECT_EQ(file->GetQueuedWrites().state, GSFile::kWriteFailed);
    file->OnContextPopupAnswer(2, popups[0].record, popups[0].type);
    EXPECT_FALSE(file->GetQueuedWrites().contextPopupOpen);
}

TEST_F(SaveContexts, ChoiceAnswersRetryOrDrop)
{
    // A reference to the live queue, so the test can put it in the state of a pending question
    // without causing a real one.
    GSFile::QueuedWrites& q = file->GetQueuedWrites();
    ASSERT_TRUE(Queue("IGE", "e.ige", "editor"));
    q.state = GSFile::kWriteAwaitingChoice; // the player is asked
    q.contextPopupOpen = true;
    file->UpdateSaveContext();
    EXPECT_EQ(file->CountQueuedWrites(), 1);
    // Popup type 1 offers a choice: answer 0 retries at the next update, answer 1 empties the
    // queue at once.
    file->OnContextPopupAnswer(0, &q, 1); // retry
    file->UpdateSaveContext();
    EXPECT_EQ(dir.ReadFile("Documents/Varossa/savegame/Player/IGE/e.ige"), "editor");

    ASSERT_TRUE(Queue("IGE", "f.ige", "dropped"));
    q.state = GSFile::kWriteAwaitingChoice;
    file->OnContextPopupAnswer(1, &q, 1); // drop
    EXPECT_EQ(file->CountQueuedWrites(), 0);
    file->UpdateSaveContext();
    EXPECT_FALSE(fs::exists(Context("IGE") / "f.ige"));
}

TEST_F(SaveContexts, NoActiveProfileMeansNoContext)
{
    activeProfile = 0;
    EXPECT_FALSE(file->OpenCurrentContext("Photo"));
    EXPECT_EQ(file->CountContextFiles("Photo", "*"), 0);
    // Joined to the savegame folder, this name would lead to Documents/outside, which must not
    // appear.
    profiles[0] = "../../outside";
    EXPECT_FALSE(file->OpenCurrentContext("Photo"));
    EXPECT_FALSE(fs::exists(dir.Path() / "Documents/outside"));
}

TEST_F(SaveContexts, DeleteProfileFolderStaysInsideTheSaveFolder)
{
    dir.WriteFile("Documents/Varossa/savegame/Player/career/save.dat", "s");
    dir.WriteFile("Documents/keep.txt", "keep");
    fs::create_symlink(dir.Path() / "Documents", Root() / "savegame/Linked");
    // Names 8 and 9 both resolve to the folder above savegame, since a/.. cancels out and leaves
    // one step up. Deleting that would take every save along.
    profiles[8] = "..";
    profiles[9] = "a/../..";
    profiles[10] = "Linked";
    EXPECT_FALSE(file->DeleteProfileFolder(8, GSFile::kSaveGame));
    EXPECT_FALSE(file->DeleteProfileFolder(9, GSFile::kSaveGame));
    EXPECT_TRUE(fs::is_directory(Root() / "savegame"));
    EXPECT_TRUE(file->DeleteProfileFolder(10, GSFile::kSaveGame)); // the link goes, not its target
    EXPECT_EQ(dir.ReadFile("Documents/keep.txt"), "keep");
    EXPECT_TRUE(file->DeleteProfileFolder(7, GSFile::kSaveGame));
    EXPECT_FALSE(fs::exists(Root() / "savegame/Player"));
    EXPECT_FALSE(file->DeleteProfileFolder(42, GSFile::kSaveGame)); // no such profile
}

} // namespace
