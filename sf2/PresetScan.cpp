// The preset list of an instrument file without loading it: SF2 preset headers read straight from the
// file (sample data skipped), with a full load as fallback; SFZ files through the parser.

#include "core/DebugLog.h"
#include "core/RegularFile.h"
#include "engine/LoadGuards.h"
#include "engine/SoundFontEngine.h"
#include "sf2/tsf.h"
#include "sf2/tsf_hydra.h"
#include "sfz/SfzParser.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
int readFromFileStream(void* stream, void* destination, unsigned int byteCount)
{
    const int got = static_cast<juce::InputStream*>(stream)->read(destination, (size_t)byteCount);
    return got > 0 ? got : 0;
}

int skipInFileStream(void* stream, unsigned int byteCount)
{
    auto* s = static_cast<juce::InputStream*>(stream);
    // Seeking past the end succeeds on a file stream; a chunk that runs past the end is a failed skip,
    // so a truncated file goes to the full load (which refuses it) instead of being listed.
    const juce::int64 target = s->getPosition() + (juce::int64)byteCount;
    if (target > s->getTotalLength())
        return 0;
    return s->setPosition(target) ? 1 : 0;
}

uint64_t remainingInFileStream(void* stream)
{
    auto* s = static_cast<juce::InputStream*>(stream);
    const juce::int64 left = s->getTotalLength() - s->getPosition();
    return left > 0 ? (uint64_t)left : 0;
}

// Preset names are 20 bytes, meant to be ASCII; banks in the wild also hold Latin-1 bytes, which are kept
// as such rather than dropped.
juce::String presetName(const char* name)
{
    const size_t length = std::strlen(name);
    if (juce::CharPointer_UTF8::isValidString(name, (int)length))
        return juce::String(juce::CharPointer_UTF8(name));
    juce::String result;
    for (size_t i = 0; i < length; ++i)
        result += juce::String::charToString((juce::juce_wchar)(unsigned char)name[i]);
    return result;
}

enum class FastScan
{
    decided,    // the headers were read; `presets` holds the list (possibly empty)
    useFullLoad // the file must be loaded whole to decide
};

// Reads the RIFF structure and the phdr records only, seeking over everything else.
FastScan scanSf2PresetHeaders(const juce::File& file, std::vector<SoundFontEngine::PresetInfo>& presets)
{
    const auto opened = RegularFile::openStream(file);
    if (opened == nullptr)
        return FastScan::useFullLoad;
    auto& stream = *opened;
    tsf_source source;
    source.data = &stream;
    source.read = readFromFileStream;
    source.skip = skipInFileStream;
    source.remaining = remainingInFileStream;

    struct TableInfo
    {
        const char* id;
        uint32_t recordSize;
        bool found;
    };
    TableInfo tables[] = {{"phdr", 38, false}, {"pbag", 4, false},  {"pmod", 10, false},
                          {"pgen", 4, false},  {"inst", 22, false}, {"ibag", 4, false},
                          {"imod", 10, false}, {"igen", 4, false},  {"shdr", 46, false}};
    bool sampleData = false;
    std::vector<tsf_hydra_phdr> phdrs;

    tsf_chunk_header top;
    if (!tsf_riffchunk_read(nullptr, &top, &source) || !tsf_fourcc_equals(top.id, "sfbk"))
        return FastScan::useFullLoad;

    tsf_chunk_header child;
    bool odd = false;
    while (tsf_riffchunk_read_next(&top, &child, &source, odd))
    {
        odd = (child.size & 1) != 0;
        const bool isPdta = tsf_fourcc_equals(child.id, "pdta");
        const bool isSdta = tsf_fourcc_equals(child.id, "sdta");
        if (!isPdta && !isSdta)
        {
            if (!source.skip(source.data, child.size))
                return FastScan::useFullLoad;
            continue;
        }
        tsf_chunk_header sub;
        while (tsf_riffchunk_read(&child, &sub, &source))
        {
            if (isSdta)
            {
                if (tsf_fourcc_equals(sub.id, "smpl") && sub.size >= 2)
                    sampleData = true;
            }
            else
            {
                bool readPhdr = false;
                for (TableInfo& t : tables)
                {
                    if (!tsf_fourcc_equals(sub.id, t.id) || sub.size % t.recordSize != 0)
                        continue;
                    // The loader keeps the first of repeated tables; so does the scan.
                    if (t.recordSize == 38 && !t.found)
                    {
                        // Records the file cannot hold in full leave the decision to the full load.
                        if (remainingInFileStream(&stream) < sub.size)
                            return FastScan::useFullLoad;
                        phdrs.assign(sub.size / 38, tsf_hydra_phdr{});
                        for (auto& record : phdrs)
                            tsf_hydra_read_phdr(&record, &source);
                        readPhdr = true;
                    }
                    t.found = true;
                }
                if (readPhdr)
                    continue;
            }
            if (!source.skip(source.data, sub.size))
                return FastScan::useFullLoad;
        }
        // A pad byte after an odd-sized last sub-chunk is left over inside the list.
        if (child.size > 0 && child.size < 8 && !source.skip(source.data, child.size))
            return FastScan::useFullLoad;
    }

    for (const TableInfo& t : tables)
        if (!t.found)
            return FastScan::useFullLoad;
    if (!sampleData || phdrs.empty())
        return FastScan::useFullLoad;

    const int count = (int)phdrs.size() - 1;
    std::vector<int> order((size_t)count + 1);
    tsf_sorted_preset_order(phdrs.data(), count, order.data());
    presets.reserve((size_t)count);
    for (int j = 0; j < count; ++j)
    {
        const tsf_hydra_phdr& record = phdrs[(size_t)order[(size_t)j]];
        SoundFontEngine::PresetInfo info;
        info.bank = record.bank;
        info.program = record.preset;
        info.presetIndex = j;
        char name[tsf_name_size];
        tsf_copy_name(name, record.preset_name);
        info.name = presetName(name);
        presets.push_back(info);
    }
    return FastScan::decided;
}

// Loads the whole file (samples included) and lists the synthesiser's presets in index order.
bool scanSf2ByFullLoad(const juce::File& file, std::vector<SoundFontEngine::PresetInfo>& presets)
{
    presets.clear();
    std::FILE* handle = LoadGuards::openRegularFile(file);
    if (!handle)
        return false;
    const tsf_source source = tsf_stdio_source(handle);
    tsf_synth* synth = tsf_load(&source);
    std::fclose(handle);
    if (!synth)
        return false;
    presets.reserve((size_t)synth->preset_count);
    for (int i = 0; i < synth->preset_count; ++i)
    {
        SoundFontEngine::PresetInfo info;
        info.bank = synth->presets[i].bank;
        info.program = synth->presets[i].preset_number;
        info.presetIndex = i;
        info.name = presetName(synth->presets[i].name);
        presets.push_back(info);
    }
    tsf_close(synth);
    return true;
}
} // namespace

namespace
{
bool scanPresets(const juce::File& file, std::vector<SoundFontEngine::PresetInfo>& presets, juce::String& error);
} // namespace

bool SoundFontEngine::scanSoundFontPresets(const juce::File& file, std::vector<PresetInfo>& presets,
                                           juce::String& error)
{
    ScopedDebugTimer timer("scanSoundFontPresets " + file.getFullPathName());
    // Whatever a file holds, the scan ends in a list or a sentence, never in an exception on the scanning
    // thread.
    try
    {
        return scanPresets(file, presets, error);
    }
    catch (const std::bad_alloc&)
    {
        error = LoadGuards::tooLargeText(file);
    }
    catch (const std::exception& failure)
    {
        error = "The instrument could not be scanned: " + file.getFileName() + " (" + failure.what() + ").";
    }
    presets.clear();
    return false;
}

namespace
{
bool scanPresets(const juce::File& file, std::vector<SoundFontEngine::PresetInfo>& presets, juce::String& error)
{
    presets.clear();
    if (!file.existsAsFile())
    {
        error = "The selected instrument file does not exist.";
        return false;
    }
    if (!LoadGuards::isRegularFile(file))
    {
        error = LoadGuards::notRegularText(file);
        return false;
    }
    LoadGuards::beforeReading(file);
    if (!file.hasFileExtension(".sf2;.sf3;.sfz"))
    {
        error = "Only .sf2, .sf3 and .sfz files are supported.";
        return false;
    }

    if (file.hasFileExtension(".sfz"))
    {
        ParsedSfzDocument document;
        if (!parseSfzFile(file, document, error))
            return false;
        // One preset, or one per program of a multi-program instrument.
        std::vector<std::pair<int, juce::String>> programs = document.programs;
        if (programs.empty())
            programs.emplace_back(0, document.name);
        for (const auto& [program, name] : programs)
        {
            SoundFontEngine::PresetInfo info;
            info.bank = 0;
            info.program = program;
            info.presetIndex = (int)presets.size();
            info.name = name;
            presets.push_back(info);
        }
        error.clear();
        return true;
    }

    if (scanSf2PresetHeaders(file, presets) == FastScan::useFullLoad)
    {
        if (!scanSf2ByFullLoad(file, presets))
        {
            presets.clear();
            error = "The SoundFont could not be opened. Check that it is a valid .sf2 file.";
            return false;
        }
    }
    if (presets.empty())
    {
        error = "The SoundFont contains no presets.";
        return false;
    }
    error.clear();
    return true;
}
} // namespace
