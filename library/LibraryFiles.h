#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

// The shared files of the library as several processes see them: an advisory lock that every Sondrel
// process takes around reading, merging and writing them, a stamp that tells whether a file changed
// since it was last seen, and a reader that never lets an unreadable file be overwritten.

// Holds the exclusive lock on the lock file in `folder` (created when missing) for its lifetime. Threads
// of this process queue on a mutex first; other processes wait on the file lock. A lock file this user
// cannot write (another user's, a read-only copy) is locked through a read-only descriptor, which flock
// allows. Without any lock file (a folder that cannot be written) only this process is locked: `held` is
// false and writers keep their change in memory instead of writing unguarded.
class LibraryFileLock
{
  public:
    explicit LibraryFileLock(const juce::File& folder);
    ~LibraryFileLock();

    bool held() const { return descriptor >= 0; }
    // Why the lock could not be had, as the system put it.
    const juce::String& failure() const { return reason; }
    // The sentence for the status line when `held` is false.
    juce::String describeMissingLock() const;

    static constexpr const char* fileName = "library.lock";

  private:
    std::unique_lock<std::mutex> processLock;
    juce::File lockFile;
    int descriptor = -1;
    juce::String reason;

    JUCE_DECLARE_NON_COPYABLE(LibraryFileLock)
};

// What tells a file's versions apart without reading it: device and inode (every atomic replace makes a
// new one), size, and the modification and status-change times in nanoseconds. On a file system with
// coarse timestamps two writes in one tick look alike, and an inode freed by one replace can be taken by
// the next, so a stamp taken within `racyWindowNs` of the file's last change is confirmed by the contents
// (`isRacy`). `exists` is false when there is no regular file.
struct FileStamp
{
    bool exists = false;
    juce::int64 device = 0, inode = 0, size = 0;
    juce::int64 modifiedNs = 0, changedNs = 0;
    juce::int64 takenNs = 0; // wall clock when the stamp was taken; not compared

    static constexpr juce::int64 racyWindowNs = 3000000000LL; // FAT's 2 s, and some clock skew

    bool isRacy() const;
    bool operator==(const FileStamp& other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
               modifiedNs == other.modifiedNs && changedNs == other.changedNs;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};
FileStamp stampOf(const juce::File& file);

// Tests: cut every stamp's times to whole seconds, as a file system with coarse timestamps keeps them.
void setCoarseFileTimesForTesting(bool coarse);

// A digest of a file's bytes, to tell whether a racy stamp hides a change.
juce::uint64 contentDigest(const void* data, size_t size);

// Creates `folder` with its parents. A folder that another process created meanwhile is no failure.
// False with the system's reason otherwise.
bool ensureFolderExists(const juce::File& folder, juce::String* reason = nullptr);

// What reading a shared XML file gave.
struct SharedXmlRead
{
    bool exists = false;
    std::unique_ptr<juce::XmlElement> xml; // the document, or what could be salvaged from it
    bool wasUnreadable = false;            // `xml` holds only salvaged entries
    bool blocked = false;                  // unreadable and could not be moved aside: do not write over it
    juce::String notice;                   // a sentence for the status line, when something went wrong
};

// Reads `file`, expecting root `rootTag`. A file that exists but cannot be read or parsed is moved aside
// as `name.unreadable-N` (the first free N); the elements named `salvageTags` that still parse on their
// own are collected under a fresh root, each salvaged tag under a parent named as in its pair
// (`{"ImportedLibrary", "ImportedLibraries"}`, or an empty parent for a direct child). `what` names the
// file's content in the notice.
// `contents`, when given, are the file's bytes as already read.
SharedXmlRead readSharedXmlFile(const juce::File& file, const juce::String& rootTag,
                                const std::vector<std::pair<juce::String, juce::String>>& salvageTags,
                                const juce::String& what, const juce::MemoryBlock* contents = nullptr);

// The sentence for a failed write of `file`: what failed, why, and that the change is kept. It starts
// with the file's name, so it can follow "..., but " in a status text.
juce::String describeFailedWrite(const juce::File& file, const juce::String& reason);
