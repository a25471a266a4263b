// Writes the plug-in's description: the template (the plug-in's own
// statements, its version already filled in) with its ports and port
// groups, from the port table, in place of the template's placeholder line.
//
//   ostrevo_ttl <template> <output>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ports/port_table.hpp"

namespace ostrevo {

namespace {

// Turns the port table into Turtle text and puts it into a template. main copies the template line
// by line into a temporary file and, at the line that starts with this text, calls
// write_ports_and_groups, which sends each row through write_port and write_group. Small helpers
// turn numbers, strings, units and types into Turtle terms. The output is renamed into place only
// once it is complete.
constexpr const char* PLACEHOLDER = "{{ports and groups}}";

// As the literal a person would write: integers without a point.
std::string number(float v)
{
    // Whole values print through %d, since %g would turn 1000000 into 1e+06. The bound of 1e7
    // keeps the cast within int and sends infinities to the other branch. Otherwise %g rounds to
    // six digits, so 0.1f comes out as 0.1 and not as 0.100000001.
    char text[32];
    if (v == std::floor(v) && std::fabs(v) < 1e7f) {
        std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
    } else {
        std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    }
    return text;
}

// Makes a Turtle string by putting a backslash before quotes and backslashes. The text must not be
// null, and must hold no line break, which this form of string does not allow.
std::string quoted(const char* text)
{
    std::string out = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') {
            out += '\\';
        }
        out += *c;
    }
    return out + "\"";
}

// Gives nullptr for a port without a unit, which tells write_port to leave the statement out.
const char* unit_name(port_unit u)
{
    switch (u) {
    case port_unit::bpm: return "units:bpm";
    case port_unit::percent: return "units:pc";
    case port_unit::db: return "units:db";
    case port_unit::ms: return "units:ms";
    case port_unit::hz: return "units:hz";
    case port_unit::none: break;
    }
    return nullptr;
}

struct property_name {
    port_property bit;
    const char* name;
};

// The order here is the order in the output. A new port_property bit needs a row, or the
// description will not mention it.
constexpr property_name PROPERTY_NAMES[] = {
    {PROPERTY_TOGGLED, "lv2:toggled"},
    {PROPERTY_INTEGER, "lv2:integer"},
    {PROPERTY_ENUMERATION, "lv2:enumeration"},
    {PROPERTY_LOGARITHMIC, "pprops:logarithmic"},
    {PROPERTY_CONNECTION_OPTIONAL, "lv2:connectionOptional"},
};

const char* type_class(port_type t)
{
    switch (t) {
    case port_type::audio: return "lv2:AudioPort";
    case port_type::control: return "lv2:ControlPort";
    case port_type::atom: return "atom:AtomPort";
    }
    return "";
}

// Writes one port as a blank node. From the group on, each optional statement brings the " ;" that
// ends the one before it, so any of them can be missing without leaving a stray separator.
void write_port(FILE* out, uint32_t index, const port_info& p)
{
    std::fprintf(out, "[\n\t\ta %s ,\n\t\t\t%s ;\n", type_class(p.type),
                 p.direction == port_direction::input ? "lv2:InputPort" : "lv2:OutputPort");
    std::fprintf(out, "\t\tlv2:index %u ;\n", index);
    std::fprintf(out, "\t\tlv2:symbol %s ;\n", quoted(p.symbol).c_str());
    std::fprintf(out, "\t\tlv2:name %s ;\n", quoted(p.name).c_str());
    std::fprintf(out, "\t\tlv2:shortName %s ;\n", quoted(p.short_name).c_str());
    std::fprintf(out, "\t\trdfs:comment %s ;\n", quoted(p.comment).c_str());
    std::fprintf(out, "\t\tpg:group ostrevo:%s", group_of(p.group).resource);
    if (p.designation != nullptr) {
        std::fprintf(out, " ;\n\t\tlv2:designation %s", p.designation);
    }
    if (p.type == port_type::atom) {
        std::fprintf(out, " ;\n\t\tatom:bufferType atom:Sequence ;\n\t\tatom:supports time:Position");
    }
    // The first property found opens the statement and later ones follow after a comma: INTEGER |
    // ENUMERATION gives "lv2:integer , lv2:enumeration". With no bit set nothing is written.
    const char* separator = " ;\n\t\tlv2:portProperty ";
    for (const property_name& prop : PROPERTY_NAMES) {
        if ((p.properties & prop.bit) != 0) {
            std::fprintf(out, "%s%s", separator, prop.name);
            separator = " ,\n\t\t\t";
        }
    }
    if (const char* unit = unit_name(p.unit)) {
        std::fprintf(out, " ;\n\t\tunits:unit %s", unit);
    }
    // The flag decides, not the value: a default of 0 is written, while the tempo output, which
    // has none, gets no statement.
    if (p.has_default) {
        std::fprintf(out, " ;\n\t\tlv2:default %s", number(p.default_value).c_str());
    }
    if (p.has_range) {
        std::fprintf(out, " ;\n\t\tlv2:minimum %s ;\n\t\tlv2:maximum %s", number(p.minimum).c_str(),
                     number(p.maximum).c_str());
    }
    if (p.range_steps != 0) {
        std::fprintf(out, " ;\n\t\tpprops:rangeSteps %u", p.range_steps);
    }
    separator = " ;\n\t\tlv2:scalePoint ";
    for (const scale_point& s : p.scale_points) {
        std::fprintf(out, "%s[\n\t\t\trdfs:label %s ;\n\t\t\trdf:value %s\n\t\t]", separator,
                     quoted(s.label).c_str(), number(s.value).c_str());
        separator = " , ";
    }
    std::fprintf(out, "\n\t]");
}

void write_group(FILE* out, const group_info& g)
{
    std::fprintf(out, "ostrevo:%s\n", g.resource);
    switch (g.kind) {
    case group_kind::controls: std::fprintf(out, "\ta pg:Group ;\n"); break;
    case group_kind::stereo_input: std::fprintf(out, "\ta pg:InputGroup ,\n\t\tpg:StereoGroup ;\n"); break;
    case group_kind::stereo_output: std::fprintf(out, "\ta pg:OutputGroup ,\n\t\tpg:StereoGroup ;\n"); break;
    }
    std::fprintf(out, "\tlv2:symbol %s ;\n\tlv2:name %s", quoted(g.symbol).c_str(), quoted(g.name).c_str());
    if (g.kind == group_kind::controls) {
        // The order in which hosts that page by group show the pages.
        std::fprintf(out, " ;\n\tlv2:index %u ;\n\trdfs:label %s", static_cast<uint32_t>(g.id),
                     quoted(g.name).c_str());
    }
    if (g.comment != nullptr) {
        std::fprintf(out, " ;\n\trdfs:comment %s", quoted(g.comment).c_str());
    }
    // Names the input pair as the source of the output pair.
    if (g.kind == group_kind::stereo_output) {
        std::fprintf(out, " ;\n\tpg:source ostrevo:%s", group_of(port_group::audio_in).resource);
    }
    std::fprintf(out, " .\n\n");
}

// Continues the plug-in's own statement, so the template must leave it open with a semicolon
// before the placeholder and declare every prefix used. The full stop after the last port closes
// it, and the groups follow as subjects of their own.
void write_ports_and_groups(FILE* out)
{
    std::fprintf(out, "\tlv2:port ");
    for (uint32_t i = 0; i < PORT_COUNT; ++i) {
        std::fprintf(out, "%s", i == 0 ? "" : " , ");
        write_port(out, i, PORT_TABLE[i]);
    }
    std::fprintf(out, " .\n\n");
    for (const group_info& g : GROUP_TABLE) {
        write_group(out, g);
    }
}

}  // namespace

}  // namespace ostrevo

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ostrevo_ttl <template> <output>\n");
        return 2;
    }
    FILE* in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::fprintf(stderr, "ostrevo_ttl: cannot read %s\n", argv[1]);
        return 1;
    }
    // Writing goes to a side file, so a failed run leaves an earlier output untouched.
    const std::string partial = std::string(argv[2]) + ".partial";
    FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "ostrevo_ttl: cannot write %s\n", partial.c_str());
        std::fclose(in);
        return 1;
    }
    bool placed = false;
    char line[4096];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        // Matches only at the start of a line, so the placeholder must not be indented; anything
        // after it on that line is dropped.
        if (std::strncmp(line, ostrevo::PLACEHOLDER, std::strlen(ostrevo::PLACEHOLDER)) == 0) {
            ostrevo::write_ports_and_groups(out);
            placed = true;
        } else {
            std::fputs(line, out);
        }
    }
    std::fclose(in);
    // Buffered text may reach the disk only on closing, so the result of fclose counts towards
    // success.
    const bool written = std::fclose(out) == 0;
    // The tests run left to right, so the rename happens only after the placeholder was found and
    // the file closed without error.
    if (!placed || !written || std::rename(partial.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "ostrevo_ttl: %s\n", placed ? "cannot write the output" : "no placeholder line");
        std::remove(partial.c_str());
        return 1;
    }
    return 0;
}
