// The resources of a PE image: read from the stub's resource directory, added to, and
// written back as a section of their own, together with an icon and version details
// made from what the user gave.
#pragma once
#include <map>

#include "sfx_image.h"

// A resource type or name: a number, or a name (UTF-16).
struct ResourceId {
    bool named = false;
    uint16_t number = 0;
    std::u16string name;
    bool operator<(const ResourceId& o) const {  // names before numbers, as the format sorts
        if (named != o.named) return named;
        return named ? name < o.name : number < o.number;
    }
};

struct ResourceKey {
    ResourceId type, name;
    uint16_t language = 0;
    bool operator<(const ResourceKey& o) const {
        if (type < o.type || o.type < type) return type < o.type;
        if (name < o.name || o.name < name) return name < o.name;
        return language < o.language;
    }
};

struct ResourceData {
    Bytes data;
    uint32_t codepage = 0;
};

using Resources = std::map<ResourceKey, ResourceData>;

enum : uint16_t { RT_ICON_TYPE = 3, RT_GROUP_ICON_TYPE = 14, RT_VERSION_TYPE = 16 };

// The resources the image's resource directory (data directory 2) holds; none when it
// has none. Fails, naming `what`, on a directory that points outside its section.
Resources read_resources(const Bytes& file, const PeImage& pe, const std::string& what);

// The resource section's bytes for `resources`, placed at `section_rva`.
Bytes write_resource_section(const Resources& resources, uint32_t section_rva);

// What --icon and --version-info ask for.
struct ProgramDetails {
    std::string icon;                                // .ico file; empty: none
    std::vector<std::pair<std::string, std::string>> version;  // KEY=VALUE, in order given
    bool requested() const { return !icon.empty() || !version.empty(); }
};

// Checks a KEY=VALUE of --version-info and adds it; a usage error names the keys known.
void add_version_item(ProgramDetails& details, const std::string& item);

// Adds the icon (RT_ICON images and an RT_GROUP_ICON, replacing the stub's own) and the
// version resource (RT_VERSION) to the stub's resources and writes them all into a new
// last section, to which the resource directory then points; the stub's sections stay
// as they are. Fails on an .ico file that is not one, naming it.
void add_program_details(StubImage& stub, const ProgramDetails& details, const std::string& what);
