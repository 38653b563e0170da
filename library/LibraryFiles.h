#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

// The shared files of the library as several processes see them: an advisory lock that every Sondrel
// process takes around reading, merging and writing them, a stamp that tells whether a file changed
// since it was last seen, and a reader that never lets an unreadable file be overwritten.

// Holds the exclusive lock on the lock file in `folder` (created when missing) for its lifetime. Threads
// of this process queue on a mutex first; other processes wait on the file lock. Without a lock file
// (a folder that cannot be written) it locks this process only: the write that follows fails anyway.
class LibraryFileLock
{
  public:
    explicit LibraryFileLock(const juce::File& folder);
    ~LibraryFileLock();

    static constexpr const char* fileName = "library.lock";

  private:
    std::unique_lock<std::mutex> processLock;
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE(LibraryFileLock)
};

// Modification time (nanoseconds) and size of a file; `exists` false when there is none.
struct FileStamp
{
    bool exists = false;
    juce::int64 modifiedNs = 0;
    juce::int64 size = 0;

    bool operator==(const FileStamp& other) const
    {
        return exists == other.exists && modifiedNs == other.modifiedNs && size == other.size;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};
FileStamp stampOf(const juce::File& file);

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
SharedXmlRead readSharedXmlFile(const juce::File& file, const juce::String& rootTag,
                                const std::vector<std::pair<juce::String, juce::String>>& salvageTags,
                                const juce::String& what);

// The sentence for a failed write of `file`: what failed, why, and that the change is kept. It starts
// with the file's name, so it can follow "..., but " in a status text.
juce::String describeFailedWrite(const juce::File& file, const juce::String& reason);
