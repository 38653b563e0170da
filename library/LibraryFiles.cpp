/*
 * Coordinates access to the shared library files between threads and processes. LibraryFileLock
 * holds a process-wide mutex plus an exclusive flock on a lock file in the library folder for as
 * long as the object lives. stampOf records a file's identity, size and times so a later stamp can
 * show whether it changed, and isRacy flags stamps taken too soon after the last write to trust.
 * readSharedXmlFile parses a library XML file; when that fails it gathers the elements that still
 * parse under a fresh root, moves the broken file aside under a free name and returns a notice for
 * the user.
 */
#include "library/LibraryFiles.h"

#include "core/StateBlob.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A function-local static, so every LibraryFileLock in the process waits on the same mutex.
std::mutex& processFileMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Set through setCoarseFileTimesForTesting; file times then drop their nanoseconds, as on file
// systems that keep whole seconds.
std::atomic<bool> coarseFileTimes{false};

juce::int64 nanoseconds(const timespec& time)
{
    const juce::int64 ns = (juce::int64)time.tv_sec * 1000000000LL;
    // tv_sec 5 and tv_nsec 250 give 5000000250, or 5000000000 when coarse.
    return coarseFileTimes.load() ? ns : ns + (juce::int64)time.tv_nsec;
}

juce::int64 wallClockNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return (juce::int64)now.tv_sec * 1000000000LL + (juce::int64)now.tv_nsec;
}

// Each element `<tag ...>...</tag>` or `<tag .../>` of the raw text that parses on its own.
std::vector<std::unique_ptr<juce::XmlElement>> salvageElements(const std::string& text, const juce::String& tag)
{
    std::vector<std::unique_ptr<juce::XmlElement>> found;
    const auto open = "<" + tag.toStdString();
    const auto close = "</" + tag.toStdString() + ">";
    size_t at = 0;
    while ((at = text.find(open, at)) != std::string::npos)
    {
        const size_t afterName = at + open.size();
        // The character after the name must end it, so a search for "<Preset" skips "<PresetList".
        if (afterName >= text.size() || !(text[afterName] == ' ' || text[afterName] == '\t' ||
                                          text[afterName] == '\r' || text[afterName] == '\n' ||
                                          text[afterName] == '/' || text[afterName] == '>'))
        {
            at = afterName;
            continue;
        }
        char quote = 0;
        size_t k = afterName;
        // Scans to the end of the start tag, ignoring '>' and '<' inside quoted attribute values.
        for (; k < text.size(); ++k)
        {
            const char c = text[k];
            if (quote != 0)
                quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>' || c == '<')
                break;
        }
        // Text that runs out, or meets '<' before the start tag closes, is not an element; the
        // search resumes just past the name.
        if (k >= text.size() || text[k] == '<')
        {
            at = afterName;
            continue;
        }
        size_t end = std::string::npos;
        // A '/' just before '>' marks an empty element; otherwise the element ends at the first
        // close tag after it.
        if (text[k - 1] == '/')
            end = k + 1;
        else if (const auto closing = text.find(close, k); closing != std::string::npos)
            end = closing + close.size();
        if (end == std::string::npos)
        {
            at = afterName;
            continue;
        }
        // Only a slice that parses on its own with the same tag is kept; either way the scan goes
        // on after the slice.
        if (auto element = parseLibraryXml(text.data() + at, end - at))
            if (element->hasTagName(tag))
                found.push_back(std::move(element));
        at = end;
    }
    return found;
}

// Takes the first free name of name.unreadable-1, -2 and so on; a symbolic link is never taken as
// free, even when its target is missing.
juce::File freeUnreadableName(const juce::File& file)
{
    for (int n = 1;; ++n)
    {
        const auto candidate = file.getSiblingFile(file.getFileName() + ".unreadable-" + juce::String(n));
        if (!candidate.exists() && !candidate.isSymbolicLink())
            return candidate;
    }
}
} // namespace

LibraryFileLock::LibraryFileLock(const juce::File& folder)
    : processLock(processFileMutex()), lockFile(folder.getChildFile(fileName))
{
    // The folder is made first so the lock file can be created in it.
    ensureFolderExists(folder);
    const auto path = lockFile.getFullPathName().toRawUTF8();
    // The lock file is created when missing and is opened read-only when write access fails.
    descriptor = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0)
        descriptor = ::open(path, O_RDONLY | O_CLOEXEC); // flock needs no write access
    if (descriptor < 0)
    {
        reason = std::strerror(errno);
        return;
    }
    // Blocks until no other holder has the lock; a wait interrupted by a signal is retried.
    while (::flock(descriptor, LOCK_EX) != 0)
    {
        if (errno == EINTR)
            continue;
        reason = std::strerror(errno); // a file system without locks
        ::close(descriptor);
        // On failure the descriptor stays -1 and reason holds the system text that
        // describeMissingLock reports.
        descriptor = -1;
        return;
    }
}

juce::String LibraryFileLock::describeMissingLock() const
{
    return "The library could not be locked against other Sondrel programs (" + lockFile.getFullPathName() + ": " +
           reason + "), so the change is kept in this session and saved as soon as it can be.";
}

LibraryFileLock::~LibraryFileLock()
{
    if (descriptor >= 0)
        ::close(descriptor); // releases the lock
}

bool FileStamp::isRacy() const
{
    // A write within racyWindowNs of the recorded times could leave them unchanged, so such a
    // stamp cannot prove that an equal later stamp means no change; a missing file is never racy.
    return exists && takenNs - std::max(modifiedNs, changedNs) < racyWindowNs;
}

FileStamp stampOf(const juce::File& file)
{
    struct stat info
    {
    };
    FileStamp stamp;
    // Taken before stat, so the gap to the file times is never overstated.
    stamp.takenNs = wallClockNs();
    // A missing path, or anything but a regular file, gives exists false with only takenNs set.
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISREG(info.st_mode))
        return stamp;
    stamp.exists = true;
    // Device and inode identify the file itself, so a replacement made by rename can show as a
    // change even when size and times match.
    stamp.device = (juce::int64)info.st_dev;
    stamp.inode = (juce::int64)info.st_ino;
    stamp.size = (juce::int64)info.st_size;
    stamp.modifiedNs = nanoseconds(info.st_mtim);
    stamp.changedNs = nanoseconds(info.st_ctim);
    return stamp;
}

void setCoarseFileTimesForTesting(bool coarse)
{
    coarseFileTimes = coarse;
}

juce::uint64 contentDigest(const void* data, size_t size)
{
    // std::hash over the raw bytes, a quick comparison value and not a cryptographic digest.
    return (juce::uint64)std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(data), size));
}

bool ensureFolderExists(const juce::File& folder, juce::String* reason)
{
    // Another process may make it, or any of its parents, at the same moment: each level is made on its own,
    // and a level that is there when mkdir says it exists counts as made.
    if (folder.isDirectory())
        return true;
    const auto parent = folder.getParentDirectory();
    // parent != folder ends the recursion at the root, whose parent is itself.
    if (parent != folder && !parent.isDirectory() && !ensureFolderExists(parent, reason))
        return false;
    // The 0777 mode is narrowed by the process umask.
    if (::mkdir(folder.getFullPathName().toRawUTF8(), 0777) == 0)
        return true;
    const int error = errno;
    if (error == EEXIST && folder.isDirectory())
        return true;
    if (reason != nullptr)
        *reason = juce::String(std::strerror(error));
    return false;
}

SharedXmlRead readSharedXmlFile(const juce::File& file, const juce::String& rootTag,
                                const std::vector<std::pair<juce::String, juce::String>>& salvageTags,
                                const juce::String& what, const juce::MemoryBlock* contents)
{
    SharedXmlRead result;
    // With no contents given, a path that neither exists nor is a symbolic link gives exists false
    // and no xml.
    if (contents == nullptr && !file.exists() && !file.isSymbolicLink())
        return result;
    result.exists = true;

    juce::MemoryBlock own;
    // Files of 512 MiB or more, non-regular files and failed loads are not read; they fall through
    // as unreadable with no bytes to salvage.
    const bool read = contents != nullptr || (file.existsAsFile() && file.getSize() < (juce::int64)512 * 1024 * 1024 &&
                                              file.loadFileAsData(own));
    const auto& data = contents != nullptr ? *contents : own;
    if (read)
    {
        if (data.getSize() == 0)
            return result; // empty: nothing to lose
        // Text that parses but has another root tag counts as unreadable, just like malformed
        // text.
        if (auto xml = parseLibraryXml(data.getData(), data.getSize()))
            if (xml->hasTagName(rootTag))
            {
                result.xml = std::move(xml);
                return result;
            }
    }

    // Unreadable: keep it where nothing will write over it, and go on with what can be salvaged.
    result.wasUnreadable = true;
    std::string text(static_cast<const char*>(data.getData()), data.getSize());
    // What the user commented out is not an entry to bring back.
    for (size_t open = text.find("<!--"); open != std::string::npos; open = text.find("<!--", open))
    {
        const auto close = text.find("-->", open + 4);
        text.erase(open, close == std::string::npos ? std::string::npos : close + 3 - open);
    }
    auto salvaged = std::make_unique<juce::XmlElement>(rootTag);
    int count = 0;
    // Each pair is an element tag and the tag of the parent to put it under; an empty parent means
    // the root, and a parent is made once and reused by later pairs that name it.
    for (const auto& [tag, parentTag] : salvageTags)
    {
        juce::XmlElement* parent = salvaged.get();
        if (parentTag.isNotEmpty())
        {
            parent = salvaged->getChildByName(parentTag);
            if (parent == nullptr)
                parent = salvaged->createNewChildElement(parentTag);
        }
        for (auto& element : salvageElements(text, tag))
        {
            parent->addChildElement(element.release());
            ++count;
        }
    }
    const auto aside = freeUnreadableName(file);
    if (std::rename(file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
    {
        // blocked tells the caller not to save over the file, since that would lose its unreadable
        // bytes.
        result.blocked = true;
        result.notice = "The " + what + " file " + file.getFullPathName() +
                        " could not be read and could not be moved aside (" + juce::String(std::strerror(errno)) +
                        "), so nothing is saved over it.";
        result.xml = std::move(salvaged);
        return result;
    }
    // With three salvaged elements the notice ends "and 3 entries were recovered from it.".
    result.notice = "The " + what + " file could not be read; it was moved to " + aside.getFullPathName() + (count > 0 ? " and " + juce::String(count) + " entries were recovered from it." : ".");
    result.xml = std::move(salvaged);
    return result;
}

// reason is the system text of the failure, such as the one replaceFileAtomically gives.
juce::String describeFailedWrite(const juce::File& file, const juce::String& reason)
{
    return file.getFileName() + " could not be written in " + file.getParentDirectory().getFullPathName() + ": " +
           reason + ". The change is kept and saved as soon as it can be.";
}
