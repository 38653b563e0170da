// Writes the seed corpus of the SF2 fuzzers: small banks covering global zones, key and velocity ranges,
// generators at both levels, several presets and samples, and a few damaged layouts.
//
// Usage: make_sf2_seeds OUTPUT_FOLDER

#include "support/Sf2Writer.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace sf2test;

namespace
{
using G = Sf2Generator;

Sf2Writer layeredBank()
{
    Sf2Writer w;
    const int low = w.addSineSample(48, 220.0, 57, 22050, 8, 40);
    const int high = w.addSineSample(40, 880.0, 81, 44100, 4, 36);
    const int drum = w.addSample({0, 20000, -20000, 10000, -5000, 0, 100, -100}, 36);
    const int keys = w.addInstrument(
        "Keys",
        {Sf2Zone{{G::value(genAttackVolEnv, -2400), G::value(genReleaseVolEnv, 1200),
                  G::value(genSustainVolEnv, 60)},
                 -1,
                 -1,
                 {}},
         Sf2Zone{{G::keyRange(0, 63), G::velRange(0, 100), G::value(genSampleModes, 1)}, -1, low, {}},
         Sf2Zone{{G::keyRange(64, 127), G::value(genSampleModes, 3), G::value(genOverridingRootKey, 80),
                  G::value(genFineTune, -7), G::value(genPan, 250), G::value(genInitialFilterFc, 6000),
                  G::value(genInitialFilterQ, 100)},
                 -1,
                 high,
                 {Sf2Modulator{2, 48, 960, 0, 0}}}});
    const int kit =
        w.addInstrument("Kit", {Sf2Zone{{G::keyRange(35, 37), G::value(genExclusiveClass, 1),
                                         G::value(genStartAddrsOffset, 1), G::value(genEndAddrsOffset, -1),
                                         G::value(genKeynumToVolEnvHold, 50), G::value(genHoldVolEnv, 100)},
                                        -1,
                                        drum,
                                        {}}});
    w.addPreset(
        "Keys", 0, 0,
        {Sf2Zone{{G::keyRange(12, 115), G::value(genInitialAttenuation, 30)}, -1, -1, {}},
         Sf2Zone{{G::value(genCoarseTune, -12), G::value(genVibLfoToPitch, 20), G::value(genFreqVibLfo, 100)},
                 keys,
                 -1,
                 {}}});
    w.addPreset("Kit", 128, 0,
                {Sf2Zone{{G::value(genModEnvToPitch, 100), G::value(genDecayModEnv, -1200)}, kit, -1, {}}});
    w.addPreset("Keys Alt", 1, 0, {Sf2Zone{{G::velRange(50, 127)}, keys, -1, {}}});
    return w;
}

// Modulators of every kind: controller and general sources, the four curves, both polarities and
// directions, amount sources, both transforms, replaced defaults, global-zone lists, reserved controllers
// and links (which are ignored).
Sf2Writer modulatedBank()
{
    Sf2Writer w;
    const int tone = w.addSineSample(64, 440.0, 69, 44100, 8, 56);
    const std::vector<Sf2Modulator> global = {
        {0x0502, 48, 480, 0, 0},       // velocity to attenuation, replacing the default
        {0x0081, 6, 80, 0, 0},         // mod wheel to vibrato, replacing the default
        {0x0281, 8, -2400, 0x0082, 0}, // bipolar wheel to cutoff, scaled by CC 2
        {0x0E0E, 9, 200, 0, 2},        // pitch wheel, bipolar switch, to Q, absolute
        {0x0803, 17, 300, 0x0010, 0},  // key (convex) to pan, scaled by wheel sensitivity
    };
    const std::vector<Sf2Modulator> local = {
        {0x000D, 13, 100, 0, 0},      // channel pressure to volume LFO depth
        {0x000A, 11, 500, 0x0402, 0}, // key pressure to envelope cutoff, by concave velocity
        {0x0086, 8, 100, 0, 0},       // data entry: reserved
        {0x007F, 8, 100, 0, 0},       // linked source
        {0x0084, 0x8001, 100, 0, 0},  // linked destination
        {0x0095, 51, 12, 0, 0},       // CC 21 to coarse tune
        {0x0096, 34, -1200, 0, 0},    // CC 22 to attack time (note-on only)
        {0x0097, 22, 600, 0, 0},      // CC 23 to modulation LFO frequency
        {0x0098, 38, 1200, 0, 1},     // unknown transform
    };
    const int inst = w.addInstrument(
        "Mods", {Sf2Zone{{G::value(genFreqVibLfo, -1200)}, -1, -1, global},
                 Sf2Zone{{G::value(genSampleModes, 1), G::value(genModLfoToPitch, 10)}, -1, tone, local}});
    w.addPreset("Mods", 0, 0,
                {Sf2Zone{{}, -1, -1, {{0x0081, 8, 1200, 0, 0}}},
                 Sf2Zone{{G::value(genInitialFilterFc, 8000)}, inst, -1, {{0x0502, 48, 100, 0, 0}}}});
    return w;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_sf2_seeds OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
    seeds.push_back({"sine.sf2", Sf2Writer::singleSine(64, 60, 441.0, 44100, 8, 56).bytes()});
    seeds.push_back({"layered.sf2", layeredBank().bytes()});
    seeds.push_back({"modulated.sf2", modulatedBank().bytes()});
    {
        RiffChunk l = layeredBank().layout();
        l.child("pdta")->removeChild("pmod");
        seeds.push_back({"no-pmod.sf2", l.serialise()});
    }
    {
        RiffChunk l = layeredBank().layout();
        l.child("sdta")->child("smpl")->data.resize(1);
        seeds.push_back({"tiny-smpl.sf2", l.serialise()});
    }
    {
        RiffChunk l = layeredBank().layout();
        auto& kids = l.child("pdta")->children;
        kids.insert(kids.begin() + 4, RiffChunk::riff("sfbk"));
        seeds.push_back({"nested-riff.sf2", l.serialise()});
    }
    {
        RiffChunk l = Sf2Writer::singleSine(32, 69).layout();
        std::reverse(l.children.begin(), l.children.end());
        seeds.push_back({"reordered.sf2", l.serialise()});
    }
    bool ok = true;
    for (const auto& [name, bytes] : seeds)
        ok = writeBytes(dir + "/" + name, bytes) && ok;
    return ok ? 0 : 1;
}
