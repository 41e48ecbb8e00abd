/*
 * Holds the change logs and the firmware list as string literals inside the program and hands them
 * out as views. The texts have internal linkage, so the three functions at the end are the only
 * way to reach them. Nothing is built or parsed at run time: Model::changelogsJson copies the
 * texts into its JSON, each change log only while no fetched one is present, the list every time.
 * An edit here therefore reaches the page as it stands, with no check of the Markdown or JSON on
 * the way.
 */
#include "model/changelog.h"

namespace tarven {

namespace {

// Built-in texts; a fetched change log replaces its text in the page's view.
constexpr std::string_view appText = R"md(# Changelog

All notable changes to TARVEN Configurator, the editor and librarian for the TARVEN synthesizer, are listed here. Each release has its own section, newest first, with what was added, changed and fixed. Versions count major, minor and patch releases; a new minor version may need newer instrument firmware, which the release says.

## [2.0.3] - 2026-11-09

### Fixed
- A backup restored right after a firmware installation no longer waits for a preset list that the instrument had already sent.
- Preset names that hold bytes which are not valid text are shown with a replacement mark instead of stopping the page's updates.
- The slot label in the library status line counts banks from 1 again after a move between banks.

## [2.0.2] - 2026-11-03

### Changed
- The library reads the preset list once per connection and keeps it in step with each write, copy, move, swap and delete instead of reading it again.

### Fixed
- Releasing a note key on the page while the instrument was busy left the note sounding.
- Opening a folder with several hundred files for import no longer makes the window stall.

## [2.0.1] - 2026-10-29

### Fixed
- The firmware catalogue showed beta releases to users who had not asked for them.
- An installation started while the instrument was still leaving update mode could report success too early; the program now waits until the instrument answers with the new version.
- The automation target "Voice group 6" acted on voice group 5.

## [2.0.0] - 2026-10-26

Needs firmware 2.0.0 for the new voice-key editor; older firmware keeps working with the features it has.

### Added
- Voice keys: the note, velocity, aftertouch and modulation-wheel values of the six number keys can be edited per preset.
- Service page settings for the advanced movement and level thresholds, behind the admin lock.
- Automation of every sound parameter from the plug-in host, on the voice group that the new host parameter "Automation target" selects.

### Changed
- The page is redrawn from one model snapshot per tick instead of many small messages, which makes fast knob movements on the panel much smoother.
- Backups carry the global settings next to the presets.

### Fixed
- Undo after switching voice groups restored the value into the wrong group.

## [1.3.0] - 2026-10-22

### Added
- Copy and paste of a whole voice group between groups and between presets.
- Import of every preset in a folder in one step, with progress and a cancel button.

### Changed
- The library marks empty slots clearly and counts the used ones.

## [1.2.1] - 2026-09-30

### Fixed
- Exported preset files took the name of the previously exported preset.
- The connection indicator stayed on "connecting" after the instrument was switched off and on again quickly.

## [1.2.0] - 2026-09-22

Needs firmware 1.2.0 or newer for the editor command set; with older firmware the program edits through control changes as before.

### Added
- Direct reading and writing of the edit buffer, so that every parameter is shown as the instrument holds it, also after changes on the panel.
- Rename a slot and give it a description, an author and a category without loading it.
- Keepalive with the instrument: a lost link is shown within seconds.

### Changed
- Parameter edits are paced so that fast automation cannot overrun the instrument's input.

## [1.1.0] - 2026-09-12

### Added
- Firmware installation over USB from the catalogue or from an image file, with step texts and a progress bar.
- The firmware change log next to the catalogue.

### Fixed
- Modulation depths below one percent were shown as zero.

## [1.0.1] - 2026-04-20

### Fixed
- Restoring a backup could stop at the first slot when the instrument answered slowly; each slot is now retried before the restore gives up.
- The window remembered a size larger than the screen after the display setup changed.

## [1.0.0] - 2026-04-08

First release for everyone.

### Added
- Backup of every preset slot into one file and restore from it.
- Factory reset, with a confirmation.
- The plug-in stores the selected voice groups and the project's preset in the host's project, and shows when the instrument holds a different sound.

### Changed
- The library view shows the category of each preset.

## [0.9.0] - 2026-03-31

### Added
- Swap two slots, and move a preset into an empty slot.
- Undo and redo of parameter edits.

### Fixed
- The modulation matrix kept showing a source that had been switched off.

## [0.8.1] - 2026-03-19

### Fixed
- A preset list that arrived in many small pieces was read as damaged.

## [0.8.0] - 2026-03-13

### Added
- Forwarding of MIDI from the plug-in host to the instrument, switched on from the page.
- Host tempo and play state are passed on to the instrument.

### Changed
- Voice-group channels are shown beside each group.

## [0.7.0] - 2026-03-07

### Added
- LFO pages with shape, rate and sync for each of the four LFOs.
- Detach switches for the modulation sources.

## [0.6.1] - 2026-03-03

### Fixed
- The page lost its place in the library after a preset had been written.

## [0.6.0] - 2026-02-28

### Added
- Export of the current preset to a file and import of preset files into any slot.
- A simulated instrument for trying the program without hardware.

## [0.5.0] - 2026-02-25

### Added
- The preset library: all 216 slots with name, description and author, load a slot with one click.
- Link mode, which edits all selected voice groups at once.

### Changed
- Parameter values are shown in the instrument's own units.

## [0.4.0] - 2026-02-13

First test release.

### Added
- Connection to the instrument over its MIDI ports, with automatic port search.
- Editing of the sound parameters of the six voice groups through control changes.
- Unison and MPE switches.
)md";

// A raw literal, so quotes, backslashes and line breaks are taken as typed, and the text ends at
// the first closing parenthesis followed by md and a quote. The heading starts right behind the
// opening parenthesis to avoid an empty first line. Lines must stay unindented: four leading
// spaces would become part of the text and can turn a Markdown line into a code block. While this
// text is shown, changelogsJson sets "firmwareShipped", so the page can tell it from a fetched
// log; the configurator's own log has no such flag.
constexpr std::string_view firmwareText = R"md(# Changelog

All notable changes to the TARVEN firmware are listed here, newest release first. Each section names what was added, changed and fixed in the instrument itself; install new firmware with TARVEN Configurator over USB.

## [2.0.0] - 2026-10-26

### Added
- Voice keys: each of the six number keys plays a note with its own velocity, aftertouch and modulation-wheel value, stored with the preset.
- Advanced movement and level thresholds, adjustable from the configurator's service page.
- Diagnostics counters for memory, queues, USB recoveries and schedule misses.

### Changed
- The preset format carries the voice keys; presets from older firmware load with the default keys.

### Fixed
- Notes held across a preset change could hang when unison was on.

## [1.2.1] - 2026-10-22

### Fixed
- A slot rename with an empty author cleared the description as well.
- The edit buffer answer was cut short for presets with many voices.

## [1.2.0] - 2026-09-22

### Added
- The editor command set: read and write the edit buffer, read the preset list, write, copy, move, swap and delete slots, and rename a slot, all over system-exclusive messages.
- The instrument reports panel changes as they happen, so an editor stays in step.

### Changed
- Control changes for group selection are echoed, so an editor can tell its own selection from one made on the panel.

## [1.1.0] - 2026-09-12

### Added
- Update mode: the instrument starts its own loader for firmware installation over USB.

### Fixed
- The display dimmed to the lowest brightness after a power cut.

## [1.0.0] - 2026-04-08

First release for everyone.

### Added
- Factory reset from the settings menu and over MIDI.
- Global settings for local control, program change in and out, and catch-up behaviour of the knobs.

### Fixed
- Pitch bend range changes took effect only after the next note.

## [0.12.2] - 2026-04-08

### Fixed
- A rare click when the filter envelope restarted at full depth.

## [0.12.1] - 2026-04-02

### Fixed
- MPE channel pressure was applied to the wrong voice after voice stealing.

## [0.12.0] - 2026-03-31

### Added
- MPE mode: each voice group listens to its own range of member channels.

### Changed
- Voice allocation prefers released voices over the oldest held one.

## [0.11.1] - 2026-03-18

### Fixed
- Bank select with program change loaded the preset one bank too low.

## [0.11.0] - 2026-03-17

### Added
- Per-group MIDI channels, set in the global settings.
- Note priority per voice group: last, lowest or highest.

## [0.10.0] - 2026-03-13

### Added
- The external input can be routed into any voice group.

### Changed
- LFO sync follows the incoming MIDI clock within one beat.

## [0.9.0] - 2026-03-07

### Added
- Four LFOs with their own shape, rate and sync, each a modulation source.
- Detach: a modulation source can be freed from the panel control that usually drives it.

## [0.8.0] - 2026-03-06

### Added
- Hold per voice group.
- Unison for all voices of a group.

### Fixed
- Envelope release times were halved at high sample loads.

## [0.7.0] - 2026-03-02

### Added
- The modulation matrix: nine sources on each of the 32 sound parameters, with depth, sign and an on switch.

## [0.6.0] - 2026-02-28

### Added
- Six voice groups that play on separate channels or together.
- Link mode for editing several groups from the panel at once.

## [0.5.0] - 2026-02-25

### Added
- 216 preset slots in six banks of six sub-banks of six presets, each with a name, description, author and category.

### Changed
- Presets are stored compressed, which leaves room for the full library.

## [0.3.0] - 2026-02-13

### Added
- Control changes for every sound parameter.
- A firmware version answer for editors.

## [0.2.0] - 2026-02-11

### Added
- Knob catch-up modes, so a preset change does not jump the sound when a knob is turned.

## [0.1.0] - 2026-02-05

First firmware on the instrument.

### Added
- Sound engine, panel and MIDI input.
)md";

// The firmware images that were current when this program was built.
constexpr std::string_view firmwareListText = R"json({
    "2.0.0": {
        "file": "brenwick_tarven_v2_0_0_2610261614.bin",
        "visibility": "public"
    },
    "1.2.1": {
        "file": "brenwick_tarven_v1_2_1_2610221046.bin",
        "visibility": "beta"
    },
    "1.2.0": {
        "file": "brenwick_tarven_v1_2_0_2609221029.bin",
        "visibility": "beta"
    },
    "1.1.0": {
        "file": "brenwick_tarven_v1_1_0_2609122151.bin",
        "visibility": "beta"
    },
    "1.0.0": {
        "file": "brenwick_tarven_v1_0_0_2604081341.bin",
        "visibility": "public"
    },
    "0.12.2": {
        "file": "brenwick_tarven_v0_12_2_2604081207.bin",
        "visibility": "admin"
    },
    "0.12.1": {
        "file": "brenwick_tarven_v0_12_1_2604021531.bin",
        "visibility": "admin"
    },
    "0.12.0": {
        "file": "brenwick_tarven_v0_12_0_2603312037.bin",
        "visibility": "admin"
    },
    "0.11.1": {
        "file": "brenwick_tarven_v0_11_1_2603181038.bin",
        "visibility": "admin"
    },
    "0.11.0": {
        "file": "brenwick_tarven_v0_11_0_2603172050.bin",
        "visibility": "admin"
    },
    "0.10.1": {
        "file": "brenwick_tarven_v0_10_1_2603131415.bin",
        "visibility": "admin"
    },
    "0.10.0": {
        "file": "brenwick_tarven_v0_10_0_2603131026.bin",
        "visibility": "admin"
    },
    "0.9.0": {
        "file": "brenwick_tarven_v0_9_0_2603072217.bin",
        "visibility": "admin"
    },
    "0.8.0": {
        "file": "brenwick_tarven_v0_8_0_2603061710.bin",
        "visibility": "admin"
    },
    "0.7.0": {
        "file": "brenwick_tarven_v0_7_0_2603021721.bin",
        "visibility": "admin"
    },
    "0.6.0": {
        "file": "brenwick_tarven_v0_6_0_2602282011.bin",
        "visibility": "admin"
    },
    "0.5.0": {
        "file": "brenwick_tarven_v0_5_0_2602252147.bin",
        "visibility": "admin"
    },
    "0.4.1": {
        "file": "brenwick_tarven_v0_4_1_2602241632.bin",
        "visibility": "admin"
    },
    "0.3.0": {
        "file": "brenwick_tarven_v0_3_0_2602131717.bin",
        "visibility": "admin"
    },
    "0.2.0": {
        "file": "brenwick_tarven_v0_2_0_2602111520.bin",
        "visibility": "admin"
    },
    "0.1.0": {
        "file": "brenwick_tarven_v0_1_0_2602051237.bin",
        "visibility": "admin"
    }
}
)json";

} // namespace

// The view points into a literal that lives as long as the program, so callers may keep it without
// copying and must not free it. Its length was found by searching for the first NUL, so a NUL
// typed into the text would cut it short there. It is used only while the model's fetched
// configurator log is empty.
std::string_view appChangelog() {
    return appText;
}
// Chosen independently of the configurator's log: one can come from a fetch while the other is
// still the built-in text. Its sections need not match the firmware list one to one; 0.10.1 and
// 0.4.1 are in the list but have no section here, so a lookup by version has to cope with a
// missing entry.
std::string_view firmwareChangelog() {
    return firmwareText;
}
// Goes out as text inside a JSON string, which keeps the order of the versions. Parsing it into a
// default nlohmann::json object would sort the keys as strings and put "0.10.0" ahead of "0.2.0".
// Since the program does not parse it, a missing comma or a doubled version would first show up in
// the reader on the page. The "visibility" values in use are "public", "beta" and "admin". The
// list is sent even when the model has fetched versions, which travel separately under "versions".
std::string_view shippedFirmwareList() {
    return firmwareListText;
}

} // namespace tarven
