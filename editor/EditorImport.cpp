// The editor's import pipeline: batches of dropped or chosen files, worked off one at a time. Each file is
// copied and scanned on the import worker; the result comes back to the message thread, where it enters
// the catalogue.

#include "editor/PluginEditor.h"

namespace
{
// Progress messages are posted at most this often, so a large copy does not flood the message queue.
constexpr juce::uint32 progressIntervalMs = 100;

juce::String megabytes(juce::int64 bytes)
{
    return juce::String((double)bytes / (1024.0 * 1024.0), 1) + " MB";
}
} // namespace

bool CantrelAudioProcessorEditor::fileArrayContainsSoundFont(const juce::StringArray& paths)
{
    for (const auto& path : paths)
        if (hasImportableExtension(juce::File::getCurrentWorkingDirectory().getChildFile(path)))
            return true;
    return false;
}

bool CantrelAudioProcessorEditor::isImportingSoundFonts() const
{
    return importItemRunning || !pendingSoundFontImports.empty();
}

void CantrelAudioProcessorEditor::importDraggedFiles(const juce::StringArray& paths)
{
    ++importGeneration;
    pendingSoundFontImports.clear();
    failedSoundFontImports.clear();
    // The file of the replaced batch still being copied is dropped with its partial copy.
    stopSoundFontImports();

    std::vector<juce::File> files;
    for (const auto& path : paths)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
        if (file.existsAsFile() && hasImportableExtension(file))
            files.push_back(file);
        else if (file.existsAsFile())
            // Named in the batch's report rather than skipped without a word.
            failedSoundFontImports.add(file.getFileName() + " is not a SoundFont or SFZ file.");
    }
    if (files.empty())
    {
        showFailedSoundFontImports();
        return;
    }
    for (size_t i = 0; i < files.size(); ++i)
        pendingSoundFontImports.push_back({files[i], i + 1 == files.size()});

    juce::Component::SafePointer<CantrelAudioProcessorEditor> editor(this);
    const int generation = importGeneration;
    juce::MessageManager::callAsync(
        [editor, generation]
        {
            if (auto* window = editor.getComponent())
                if (window->importGeneration == generation)
                    window->continuePendingSoundFontImports();
        });
}

void CantrelAudioProcessorEditor::continuePendingSoundFontImports()
{
    if (importItemRunning)
        return;
    while (!pendingSoundFontImports.empty())
    {
        const auto item = pendingSoundFontImports.front();
        pendingSoundFontImports.erase(pendingSoundFontImports.begin());
        importItemTimer =
            std::make_unique<ScopedDebugTimer>("importSoundFont " + item.file.getFullPathName());

        if (!item.file.existsAsFile() || !hasImportableExtension(item.file))
        {
            failSoundFontImport(item.file, "Only .sf2 and .sfz files can be imported.");
            continue;
        }
        const auto storage = processorRef.getLibraryStorageDirectory();
        if (!storage.isDirectory() && !storage.createDirectory().wasOk())
        {
            failSoundFontImport(item.file, "Could not create the local instrument library folder.");
            continue;
        }

        importInFlight = item;
        importItemRunning = true;
        processorRef.setStatusText("Importing " + item.file.getFileNameWithoutExtension() + "...");

        if (importWorker == nullptr)
            importWorker = std::make_unique<ImportWorker>();
        juce::Component::SafePointer<CantrelAudioProcessorEditor> editor(this);
        const int generation = importGeneration;
        auto lastPost = std::make_shared<std::atomic<juce::uint32>>(0);
        auto progress = [editor, generation, lastPost](juce::int64 copied, juce::int64 total)
        {
            const auto now = juce::Time::getMillisecondCounter();
            const bool done = total > 0 && copied >= total;
            if (!done && now - lastPost->load() < progressIntervalMs)
                return;
            lastPost->store(now);
            juce::MessageManager::callAsync(
                [editor, generation, copied, total]
                {
                    if (auto* window = editor.getComponent())
                        if (window->importGeneration == generation && window->importItemRunning)
                            window->showSoundFontImportProgress(copied, total);
                });
        };
        auto finished = [editor, generation, storage](ImportOutcome outcome)
        {
            juce::MessageManager::callAsync(
                [editor, generation, storage, outcome = std::move(outcome)]() mutable
                {
                    auto* window = editor.getComponent();
                    if (window != nullptr && window->importGeneration == generation)
                    {
                        window->finishSoundFontImport(std::move(outcome));
                        return;
                    }
                    // Nobody will catalogue this copy any more: the window closed or a new batch began.
                    if (outcome.succeeded && outcome.importFolder != juce::File())
                        deleteImportedLibraryPayload(outcome.importFolder, juce::Array<juce::File>{storage});
                });
        };
        ImportRequest request{item.file, storage, juce::Uuid().toString(), {}};
        for (const auto& library : processorRef.getImportedLibraries())
            request.existingEntries.emplace_back(library.identifier, juce::File(library.storedFilePath));
        if (importWorker->start(std::move(request), std::move(progress), std::move(finished)))
            return;
        importItemRunning = false;
        failSoundFontImport(item.file,
                            "Could not copy the imported instrument files into the local library.");
    }

    importItemTimer.reset();
    refreshFromProcessor();
    showFailedSoundFontImports();
}

void CantrelAudioProcessorEditor::showSoundFontImportProgress(juce::int64 copied, juce::int64 total)
{
    auto text = "Importing " + importInFlight.file.getFileNameWithoutExtension() + "... ";
    if (total > 0 && copied <= total)
        text << (int)(100 * copied / total) << "% (" << megabytes(copied) << " of " << megabytes(total)
             << ")";
    else
        text << megabytes(copied) << " copied"; // a size not known in advance
    processorRef.setStatusText(text);
}

void CantrelAudioProcessorEditor::finishSoundFontImport(ImportOutcome outcome)
{
    const auto item = importInFlight;
    importItemRunning = false;

    if (outcome.duplicateOf.isNotEmpty())
        showDuplicateImport(item, outcome.duplicateOf);
    else if (!outcome.succeeded)
        failSoundFontImport(item.file, outcome.error);
    else
    {
        ImportedSoundFont library;
        library.identifier = juce::Uuid().toString();
        library.displayName = item.file.getFileNameWithoutExtension();
        library.storedFilePath = outcome.stagedMainFile.getFullPathName();
        library.isIncludedContent = false;
        library.presets = std::move(outcome.presets);
        const int index = processorRef.addImportedLibrary(library);

        if (item.loadAfterImport)
        {
            if (processorRef.loadImportedLibrary(index))
            {
                processorRef.setStatusText("Imported and loaded " + library.displayName + ".");
                processorRef.saveGlobalLibraryState();
            }
            else
            {
                // The entry stays; the report carries the text the load left.
                failedSoundFontImports.add(item.file.getFileName() + ": " +
                                           processorRef.getUiSnapshot().statusText);
            }
        }
        else
        {
            processorRef.setStatusText("Imported " + library.displayName + " into the local library.");
            processorRef.saveGlobalLibraryState();
        }
    }
    importItemTimer.reset();
    continuePendingSoundFontImports();
}

void CantrelAudioProcessorEditor::showDuplicateImport(const PendingSoundFontImport& item,
                                                      const juce::String& identifier)
{
    const auto libraries = processorRef.getImportedLibraries();
    for (size_t i = 0; i < libraries.size(); ++i)
    {
        if (libraries[i].identifier != identifier)
            continue;
        // Nothing is copied twice: the entry already there is chosen in Imported Files, ready to load.
        libraryList.updateContent();
        {
            const juce::ScopedValueSetter<bool> guard(updatingLibraryList, true);
            libraryList.selectRow((int)i);
        }
        processorRef.setStatusText(item.file.getFileName() + " is already in the library as " +
                                   libraries[i].displayName + ": selected it.");
        return;
    }
    failSoundFontImport(item.file, item.file.getFileName() + " is already in the library.");
}

void CantrelAudioProcessorEditor::failSoundFontImport(const juce::File& source, const juce::String& text)
{
    processorRef.setStatusText(text);
    // A sentence that names the file already stands alone.
    const auto said = processorRef.getUiSnapshot().statusText;
    failedSoundFontImports.add(said.startsWith(source.getFileName()) ? said : source.getFileName() + ": " + said);
    importItemTimer.reset();
}

void CantrelAudioProcessorEditor::showFailedSoundFontImports()
{
    if (failedSoundFontImports.isEmpty())
        return;
    const int count = failedSoundFontImports.size();
    const auto title = count == 1 ? juce::String("Couldn't import SoundFont")
                                  : "Couldn't import " + juce::String(count) + " SoundFonts";
    const auto message = failedSoundFontImports.joinIntoString("\n\n");
    failedSoundFontImports.clear();

    if (onSoundFontImportReport)
    {
        onSoundFontImportReport(title, message);
        return;
    }
    juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                     .withIconType(juce::MessageBoxIconType::NoIcon)
                                     .withTitle(title)
                                     .withMessage(message)
                                     .withButton("OK")
                                     .withAssociatedComponent(this),
                                 nullptr);
}

void CantrelAudioProcessorEditor::stopSoundFontImports()
{
    if (importWorker != nullptr)
        importWorker->cancelAndWait();
    importItemRunning = false;
    importItemTimer.reset();
}
