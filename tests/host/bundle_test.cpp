// The built bundle as a host sees it through lilv: the plug-in found by its
// URI, its ports as the code's port map has them, and the hints a host
// needs to present and drive it.
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dsp/tempo_length.hpp"
#include "plugin/uri.hpp"
#include "ports/port_table.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace ostrevo {
namespace {

struct node_deleter {
    void operator()(LilvNode* n) const { lilv_node_free(n); }
};
struct nodes_deleter {
    void operator()(LilvNodes* n) const { lilv_nodes_free(n); }
};
using node_ptr = std::unique_ptr<LilvNode, node_deleter>;
using nodes_ptr = std::unique_ptr<LilvNodes, nodes_deleter>;

constexpr const char* LV2 = "http://lv2plug.in/ns/lv2core#";
constexpr const char* ATOM = "http://lv2plug.in/ns/ext/atom#";
constexpr const char* PG = "http://lv2plug.in/ns/ext/port-groups#";
constexpr const char* UNITS = "http://lv2plug.in/ns/extensions/units#";
constexpr const char* RDF_TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";

class Bundle : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Only the built bundle: nothing installed on the machine can stand
        // in for it.
        setenv("LV2_PATH", OSTREVO_LV2_DIR, 1);
        world_ = lilv_world_new();
        lilv_world_load_all(world_);
        node_ptr uri(lilv_new_uri(world_, PLUGIN_URI));
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri.get());
    }
    static void TearDownTestSuite()
    {
        lilv_world_free(world_);
        world_ = nullptr;
        plugin_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(plugin_, nullptr) << "no plug-in " << PLUGIN_URI; }

    static node_ptr uri(const std::string& u) { return node_ptr(lilv_new_uri(world_, u.c_str())); }

    static const LilvPort* port(uint32_t index) { return lilv_plugin_get_port_by_index(plugin_, index); }

    static bool port_is(uint32_t index, const std::string& class_uri)
    {
        return lilv_port_is_a(plugin_, port(index), uri(class_uri).get());
    }

    static bool port_has_property(uint32_t index, const std::string& property)
    {
        return lilv_port_has_property(plugin_, port(index), uri(property).get());
    }

    // The one value of a port property, or null.
    static node_ptr port_value(uint32_t index, const std::string& predicate)
    {
        return node_ptr(lilv_port_get(plugin_, port(index), uri(predicate).get()));
    }

    static std::vector<std::string> plugin_values(const std::string& predicate)
    {
        std::vector<std::string> out;
        nodes_ptr values(lilv_plugin_get_value(plugin_, uri(predicate).get()));
        LILV_FOREACH (nodes, i, values.get()) {
            out.emplace_back(lilv_node_as_string(lilv_nodes_get(values.get(), i)));
        }
        return out;
    }

    static bool world_has(const LilvNode* s, const std::string& p, const std::string& o)
    {
        return lilv_world_ask(world_, s, uri(p).get(), uri(o).get());
    }

    static uint32_t index_of(const char* symbol)
    {
        for (uint32_t i = 0; i < PORT_COUNT; ++i) {
            if (std::string(PORT_TABLE[i].symbol) == symbol) {
                return i;
            }
        }
        ADD_FAILURE() << "no port " << symbol << " in the port map";
        return 0;
    }

    static LilvWorld* world_;
    static const LilvPlugin* plugin_;
};

LilvWorld* Bundle::world_ = nullptr;
const LilvPlugin* Bundle::plugin_ = nullptr;

std::string file_path_of(const LilvNode* file_uri)
{
    char* path = lilv_file_uri_parse(lilv_node_as_uri(file_uri), nullptr);
    std::string out = path != nullptr ? path : "";
    lilv_free(path);
    return out;
}

TEST_F(Bundle, FoundByItsUriInTheBuiltBundle)
{
    EXPECT_TRUE(lilv_plugin_verify(plugin_));
    EXPECT_EQ(lilv_plugins_size(lilv_world_get_all_plugins(world_)), 1u);
    EXPECT_EQ(file_path_of(lilv_plugin_get_bundle_uri(plugin_)), OSTREVO_BUNDLE_DIR);
    EXPECT_EQ(file_path_of(lilv_plugin_get_library_uri(plugin_)), OSTREVO_LIBRARY);
    EXPECT_TRUE(lilv_plugin_get_required_features(plugin_) == nullptr ||
                lilv_nodes_size(lilv_plugin_get_required_features(plugin_)) == 0);
}

TEST_F(Bundle, LibraryAnswersToTheSameUri)
{
    LilvInstance* instance = lilv_plugin_instantiate(plugin_, 48000.0, nullptr);
    ASSERT_NE(instance, nullptr);
    EXPECT_STREQ(lilv_instance_get_uri(instance), PLUGIN_URI);
    lilv_instance_free(instance);
}

// Every port of the data files is the port of the code's map with that
// index, and the other way round.
TEST_F(Bundle, PortsMatchThePortMap)
{
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin_), static_cast<uint32_t>(PORT_COUNT));
    for (uint32_t i = 0; i < PORT_COUNT; ++i) {
        const port_info& want = PORT_TABLE[i];
        SCOPED_TRACE(testing::Message() << "port " << i << " " << want.symbol);
        const LilvPort* p = port(i);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(lilv_port_get_index(plugin_, p), i);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin_, p)), want.symbol);

        const bool input = port_is(i, std::string(LV2) + "InputPort");
        const bool output = port_is(i, std::string(LV2) + "OutputPort");
        EXPECT_NE(input, output);
        EXPECT_EQ(input, want.direction == port_direction::input);

        const bool audio = port_is(i, std::string(LV2) + "AudioPort");
        const bool control = port_is(i, std::string(LV2) + "ControlPort");
        const bool atom = port_is(i, std::string(ATOM) + "AtomPort");
        EXPECT_EQ(audio + control + atom, 1);
        EXPECT_EQ(audio, want.type == port_type::audio);
        EXPECT_EQ(control, want.type == port_type::control);
        EXPECT_EQ(atom, want.type == port_type::atom);

        node_ptr symbol(lilv_new_string(world_, want.symbol));
        const LilvPort* by_symbol = lilv_plugin_get_port_by_symbol(plugin_, symbol.get());
        ASSERT_NE(by_symbol, nullptr);
        EXPECT_EQ(lilv_port_get_index(plugin_, by_symbol), i);

        LilvNode* name = lilv_port_get_name(plugin_, p);
        EXPECT_NE(name, nullptr);
        lilv_node_free(name);
    }
}

TEST_F(Bundle, ControlInputsHaveSaneRanges)
{
    std::vector<float> min(PORT_COUNT), max(PORT_COUNT), def(PORT_COUNT);
    lilv_plugin_get_port_ranges_float(plugin_, min.data(), max.data(), def.data());
    for (uint32_t i = 0; i < PORT_COUNT; ++i) {
        if (PORT_TABLE[i].type != port_type::control ||
            PORT_TABLE[i].direction != port_direction::input) {
            continue;
        }
        SCOPED_TRACE(PORT_TABLE[i].symbol);
        ASSERT_FALSE(std::isnan(min[i]));
        ASSERT_FALSE(std::isnan(max[i]));
        ASSERT_FALSE(std::isnan(def[i]));
        EXPECT_LT(min[i], max[i]);
        EXPECT_LE(min[i], def[i]);
        EXPECT_LE(def[i], max[i]);
        // An unconnected port reads this default.
        EXPECT_EQ(def[i], PORT_TABLE[i].default_value);
    }
}

TEST_F(Bundle, SwitchesAreToggles)
{
    const char* toggles[] = {"enable",       "trails",        "ping_pong",
                             "mod_enable",   "mod_invert",    "in_lp_enable",
                             "in_hp_enable", "loop_lp_enable", "loop_hp_enable"};
    std::vector<float> min(PORT_COUNT), max(PORT_COUNT), def(PORT_COUNT);
    lilv_plugin_get_port_ranges_float(plugin_, min.data(), max.data(), def.data());
    for (const char* symbol : toggles) {
        SCOPED_TRACE(symbol);
        const uint32_t i = index_of(symbol);
        EXPECT_TRUE(port_has_property(i, std::string(LV2) + "toggled"));
        EXPECT_EQ(min[i], 0.0f);
        EXPECT_EQ(max[i], 1.0f);
        EXPECT_TRUE(def[i] == 0.0f || def[i] == 1.0f);
    }
    // Switched on out of the box.
    EXPECT_EQ(def[PORT_ENABLE], 1.0f);
}

// The bypass button of a host drives enable, and a host that knows its
// tempo feeds tempo_alt (the "host" choice of tempo_source), never the
// manual tempo.
TEST_F(Bundle, Designations)
{
    const LilvPort* enabled = lilv_plugin_get_port_by_designation(
        plugin_, uri(std::string(LV2) + "InputPort").get(), uri(std::string(LV2) + "enabled").get());
    ASSERT_NE(enabled, nullptr);
    EXPECT_EQ(lilv_port_get_index(plugin_, enabled), static_cast<uint32_t>(PORT_ENABLE));

    const LilvPort* bpm = lilv_plugin_get_port_by_designation(
        plugin_, uri(std::string(LV2) + "InputPort").get(),
        uri("http://lv2plug.in/ns/ext/time#beatsPerMinute").get());
    ASSERT_NE(bpm, nullptr);
    EXPECT_EQ(lilv_port_get_index(plugin_, bpm), static_cast<uint32_t>(PORT_TEMPO_ALT));
    EXPECT_EQ(port_value(PORT_TEMPO, std::string(LV2) + "designation"), nullptr);
}

struct scale_point {
    float value;
    std::string label;
};

std::vector<scale_point> scale_points_of(const LilvPlugin* plugin, const LilvPort* p)
{
    std::vector<scale_point> out;
    LilvScalePoints* points = lilv_port_get_scale_points(plugin, p);
    LILV_FOREACH (scale_points, i, points) {
        const LilvScalePoint* sp = lilv_scale_points_get(points, i);
        out.push_back({lilv_node_as_float(lilv_scale_point_get_value(sp)),
                       lilv_node_as_string(lilv_scale_point_get_label(sp))});
    }
    lilv_scale_points_free(points);
    return out;
}

// The beats a division label stands for, a quarter note being the beat:
// "1/8" an eighth note, "1/8T" its triplet, "1/8." dotted.
double beats_of_label(const std::string& label)
{
    const std::regex form(R"(1/(2|4|8|16|32)([T.]?))");
    std::smatch m;
    if (!std::regex_match(label, m, form)) {
        return -1.0;
    }
    double beats = 4.0 / std::stod(m[1].str());
    if (m[2] == "T") {
        beats *= 2.0 / 3.0;
    } else if (m[2] == ".") {
        beats *= 1.5;
    }
    return beats;
}

// Each division index is labelled with the note value the engine plays for
// it; no index is missing or labelled twice.
TEST_F(Bundle, DivisionsAreLabelledEnumerations)
{
    for (const uint32_t i : {static_cast<uint32_t>(PORT_DIVISION_L),
                             static_cast<uint32_t>(PORT_DIVISION_R)}) {
        SCOPED_TRACE(PORT_TABLE[i].symbol);
        EXPECT_TRUE(port_has_property(i, std::string(LV2) + "integer"));
        EXPECT_TRUE(port_has_property(i, std::string(LV2) + "enumeration"));
        const std::vector<scale_point> points = scale_points_of(plugin_, port(i));
        ASSERT_EQ(points.size(), static_cast<size_t>(DIVISION_COUNT));
        std::set<int> values;
        std::set<std::string> labels;
        for (const scale_point& sp : points) {
            SCOPED_TRACE(sp.label);
            const int index = static_cast<int>(sp.value);
            ASSERT_EQ(static_cast<float>(index), sp.value);
            ASSERT_GE(index, 0);
            ASSERT_LT(index, DIVISION_COUNT);
            values.insert(index);
            labels.insert(sp.label);
            const double beats = beats_of_label(sp.label);
            ASSERT_GT(beats, 0.0) << "not a note value label";
            EXPECT_NEAR(DIVISION_BEATS[index], beats, 1e-6 * beats);
        }
        EXPECT_EQ(values.size(), static_cast<size_t>(DIVISION_COUNT));
        EXPECT_EQ(labels.size(), static_cast<size_t>(DIVISION_COUNT));
    }
}

TEST_F(Bundle, TempoSourceIsAManualOrHostChoice)
{
    EXPECT_TRUE(port_has_property(PORT_TEMPO_SOURCE, std::string(LV2) + "integer"));
    EXPECT_TRUE(port_has_property(PORT_TEMPO_SOURCE, std::string(LV2) + "enumeration"));
    std::vector<scale_point> points = scale_points_of(plugin_, port(PORT_TEMPO_SOURCE));
    ASSERT_EQ(points.size(), 2u);
    std::set<float> values;
    for (const scale_point& sp : points) {
        values.insert(sp.value);
        EXPECT_FALSE(sp.label.empty());
    }
    // Exactly 1 selects tempo_alt.
    EXPECT_EQ(values, (std::set<float>{0.0f, 1.0f}));
}

TEST_F(Bundle, UnitsAndScales)
{
    const std::map<std::string, std::string> units = {
        {"tempo", "bpm"},        {"tempo_alt", "bpm"},    {"tempo_out", "bpm"},
        {"feedback", "pc"},      {"crossfeed", "pc"},     {"dry_level", "db"},
        {"wet_level", "db"},     {"mod_depth_ms", "ms"},  {"mod_rate", "hz"},
        {"in_lp_freq", "hz"},    {"in_hp_freq", "hz"},    {"loop_lp_freq", "hz"},
        {"loop_hp_freq", "hz"},
    };
    for (const auto& [symbol, unit] : units) {
        SCOPED_TRACE(symbol);
        const node_ptr value = port_value(index_of(symbol.c_str()), std::string(UNITS) + "unit");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::string(lilv_node_as_uri(value.get())), std::string(UNITS) + unit);
    }
    for (const char* symbol : {"in_lp_freq", "in_hp_freq", "loop_lp_freq", "loop_hp_freq"}) {
        EXPECT_TRUE(port_has_property(index_of(symbol),
                                      "http://lv2plug.in/ns/ext/port-props#logarithmic"))
            << symbol;
    }
}

// Real-time safe, and it runs in place: never the flag that forbids it.
TEST_F(Bundle, FeaturesAndClass)
{
    const std::string in_place_broken = std::string(LV2) + "inPlaceBroken";
    EXPECT_TRUE(lilv_plugin_has_feature(plugin_, uri(std::string(LV2) + "hardRTCapable").get()));
    const std::vector<std::string> optional = plugin_values(std::string(LV2) + "optionalFeature");
    EXPECT_NE(std::find(optional.begin(), optional.end(), std::string(LV2) + "hardRTCapable"),
              optional.end());
    EXPECT_FALSE(lilv_plugin_has_feature(plugin_, uri(in_place_broken).get()));
    EXPECT_TRUE(plugin_values(std::string(LV2) + "requiredFeature").empty());
    // Without urid:map only the transport port goes unused.
    EXPECT_NE(std::find(optional.begin(), optional.end(),
                        std::string("http://lv2plug.in/ns/ext/urid#map")),
              optional.end());
    for (uint32_t i = 0; i < PORT_COUNT; ++i) {
        EXPECT_FALSE(port_has_property(i, in_place_broken)) << PORT_TABLE[i].symbol;
    }

    const std::vector<std::string> types = plugin_values(RDF_TYPE);
    for (const char* type : {"Plugin", "DelayPlugin"}) {
        EXPECT_NE(std::find(types.begin(), types.end(), std::string(LV2) + type), types.end())
            << type;
    }

    LilvNode* name = lilv_plugin_get_name(plugin_);
    ASSERT_NE(name, nullptr);
    EXPECT_STRNE(lilv_node_as_string(name), "");
    lilv_node_free(name);
    LilvNode* maintainer = lilv_plugin_get_author_name(plugin_);
    EXPECT_NE(maintainer, nullptr);
    lilv_node_free(maintainer);
    EXPECT_FALSE(plugin_values("http://usefulinc.com/ns/doap#license").empty());
    EXPECT_FALSE(plugin_values(std::string(LV2) + "project").empty());
}

// The transport input is what a host that sends time:Position objects
// looks for, and a host may leave it unconnected.
TEST_F(Bundle, TransportPortTakesTimePositions)
{
    const LilvPort* p = port(PORT_TRANSPORT);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(lilv_port_supports_event(plugin_, p,
                                         uri("http://lv2plug.in/ns/ext/time#Position").get()));
    const node_ptr buffer = port_value(PORT_TRANSPORT, std::string(ATOM) + "bufferType");
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(lilv_node_as_uri(buffer.get())), std::string(ATOM) + "Sequence");
    EXPECT_TRUE(port_has_property(PORT_TRANSPORT, std::string(LV2) + "connectionOptional"));
    EXPECT_EQ(port_value(PORT_TRANSPORT, std::string(LV2) + "designation"), nullptr);
}

// What a generic host UI shows: every port explained in a tooltip, every
// control in a group, the groups in the order a user goes through them
// (the transport input goes with the tempo).
TEST_F(Bundle, EveryPortHasADescriptionAndEveryControlAGroup)
{
    const std::vector<std::vector<std::string>> order = {
        {"enable", "trails"},
        {"tempo_source", "tempo", "tempo_alt", "tempo_out", "transport"},
        {"division_l", "division_r", "time_mode_l", "time_mode_r", "time_ms_l", "time_ms_r"},
        {"ping_pong", "feedback", "crossfeed"},
        {"dry_level", "wet_level"},
        {"mod_enable", "mod_invert", "mod_depth_ms", "mod_rate"},
        {"in_lp_enable", "in_lp_freq", "in_lp_q", "in_hp_enable", "in_hp_freq", "in_hp_q"},
        {"loop_lp_enable", "loop_lp_freq", "loop_lp_q", "loop_hp_enable", "loop_hp_freq",
         "loop_hp_q"},
        {"level_in_l", "level_in_r", "level_out_l", "level_out_r"},
    };
    std::set<std::string> grouped;
    std::string previous_group;
    int position = 0;
    for (const std::vector<std::string>& members : order) {
        const node_ptr group = port_value(index_of(members[0].c_str()), std::string(PG) + "group");
        ASSERT_NE(group, nullptr) << members[0];
        const std::string group_uri = lilv_node_as_uri(group.get());
        SCOPED_TRACE(group_uri);
        EXPECT_TRUE(world_has(group.get(), RDF_TYPE, std::string(PG) + "Group"));
        for (const char* label : {"http://lv2plug.in/ns/lv2core#symbol",
                                  "http://lv2plug.in/ns/lv2core#name",
                                  "http://www.w3.org/2000/01/rdf-schema#label"}) {
            LilvNode* value = lilv_world_get(world_, group.get(), uri(label).get(), nullptr);
            EXPECT_NE(value, nullptr) << label;
            lilv_node_free(value);
        }
        // Hosts that sort groups by URI keep this order, and so do the
        // hosts that page by the groups' indices.
        EXPECT_LT(previous_group, group_uri);
        previous_group = group_uri;
        LilvNode* index = lilv_world_get(world_, group.get(), uri(std::string(LV2) + "index").get(), nullptr);
        ASSERT_NE(index, nullptr);
        EXPECT_EQ(lilv_node_as_int(index), position++);
        lilv_node_free(index);
        for (const std::string& symbol : members) {
            const node_ptr of = port_value(index_of(symbol.c_str()), std::string(PG) + "group");
            ASSERT_NE(of, nullptr) << symbol;
            EXPECT_TRUE(lilv_node_equals(of.get(), group.get())) << symbol;
            grouped.insert(symbol);
        }
    }
    for (uint32_t i = 0; i < PORT_COUNT; ++i) {
        SCOPED_TRACE(PORT_TABLE[i].symbol);
        const node_ptr comment =
            port_value(i, "http://www.w3.org/2000/01/rdf-schema#comment");
        ASSERT_NE(comment, nullptr);
        EXPECT_GT(std::string(lilv_node_as_string(comment.get())).size(), 10u);
        if (PORT_TABLE[i].type == port_type::control) {
            EXPECT_EQ(grouped.count(PORT_TABLE[i].symbol), 1u) << "in no group of the order";
        }
    }
}

// Small displays show the short name: it fits 16 characters, and no two
// ports share one, so that a list without the groups still tells them apart.
TEST_F(Bundle, ShortNamesFitSmallDisplays)
{
    std::set<std::string> seen;
    for (uint32_t i = 0; i < PORT_COUNT; ++i) {
        SCOPED_TRACE(PORT_TABLE[i].symbol);
        const std::string wanted = PORT_TABLE[i].short_name;
        EXPECT_FALSE(wanted.empty());
        EXPECT_LE(wanted.size(), SHORT_NAME_MAX);
        EXPECT_TRUE(seen.insert(wanted).second) << "shared short name " << wanted;
        const node_ptr short_name = port_value(i, std::string(LV2) + "shortName");
        ASSERT_NE(short_name, nullptr);
        EXPECT_EQ(lilv_node_as_string(short_name.get()), wanted);
    }
}

// What the table says of each port besides its index, symbol, kind and
// range is what a host reads: name, unit, steps, properties, designation,
// group and scale points.
TEST_F(Bundle, EveryPortSaysWhatTheTableSays)
{
    const std::pair<uint32_t, const char*> properties[] = {
        {PROPERTY_TOGGLED, "http://lv2plug.in/ns/lv2core#toggled"},
        {PROPERTY_INTEGER, "http://lv2plug.in/ns/lv2core#integer"},
        {PROPERTY_ENUMERATION, "http://lv2plug.in/ns/lv2core#enumeration"},
        {PROPERTY_LOGARITHMIC, "http://lv2plug.in/ns/ext/port-props#logarithmic"},
        {PROPERTY_CONNECTION_OPTIONAL, "http://lv2plug.in/ns/lv2core#connectionOptional"},
    };
    for (uint32_t i = 0; i < PORT_COUNT; ++i) {
        const port_info& want = PORT_TABLE[i];
        SCOPED_TRACE(want.symbol);
        LilvNode* name = lilv_port_get_name(plugin_, port(i));
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(lilv_node_as_string(name), want.name);
        lilv_node_free(name);
        EXPECT_STREQ(lilv_node_as_string(port_value(i, "http://www.w3.org/2000/01/rdf-schema#comment").get()),
                     want.comment);
        const node_ptr group = port_value(i, std::string(PG) + "group");
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(lilv_node_as_uri(group.get()),
                  std::string(PLUGIN_URI) + "#" + group_of(want.group).resource);
        const node_ptr unit = port_value(i, std::string(UNITS) + "unit");
        EXPECT_EQ(unit != nullptr, want.unit != port_unit::none);
        const node_ptr steps = port_value(i, "http://lv2plug.in/ns/ext/port-props#rangeSteps");
        EXPECT_EQ(steps != nullptr ? lilv_node_as_int(steps.get()) : 0, static_cast<int>(want.range_steps));
        for (const auto& [bit, property] : properties) {
            EXPECT_EQ(port_has_property(i, property), (want.properties & bit) != 0) << property;
        }
        const node_ptr designation = port_value(i, std::string(LV2) + "designation");
        EXPECT_EQ(designation != nullptr, want.designation != nullptr);
        LilvScalePoints* points = lilv_port_get_scale_points(plugin_, port(i));
        EXPECT_EQ(points != nullptr ? lilv_scale_points_size(points) : 0u, want.scale_points.size());
        for (const ostrevo::scale_point& sp : want.scale_points) {
            bool found = false;
            LILV_FOREACH (scale_points, it, points) {
                const LilvScalePoint* p = lilv_scale_points_get(points, it);
                const std::string label = lilv_node_as_string(lilv_scale_point_get_label(p));
                found = found || (lilv_node_as_float(lilv_scale_point_get_value(p)) == sp.value && label == sp.label);
            }
            EXPECT_TRUE(found) << sp.label;
        }
        lilv_scale_points_free(points);
    }
}

// Where whole steps make sense, a host's step is one of them.
TEST_F(Bundle, StepsAreWholeUnits)
{
    const std::map<std::string, float> steps = {
        {"tempo", 1.0f},     {"tempo_alt", 1.0f},  {"feedback", 1.0f},
        {"crossfeed", 1.0f}, {"dry_level", 0.5f},  {"wet_level", 0.5f},
    };
    std::vector<float> min(PORT_COUNT), max(PORT_COUNT), def(PORT_COUNT);
    lilv_plugin_get_port_ranges_float(plugin_, min.data(), max.data(), def.data());
    for (const auto& [symbol, step] : steps) {
        SCOPED_TRACE(symbol);
        const uint32_t i = index_of(symbol.c_str());
        const node_ptr count =
            port_value(i, "http://lv2plug.in/ns/ext/port-props#rangeSteps");
        ASSERT_NE(count, nullptr);
        ASSERT_TRUE(lilv_node_is_int(count.get()));
        EXPECT_EQ((max[i] - min[i]) / static_cast<float>(lilv_node_as_int(count.get()) - 1), step);
    }
}

// Who maintains it and where to find them, on the project and on the
// plug-in, and a one-line description of the plug-in.
TEST_F(Bundle, ProjectMetadata)
{
    const std::string doap = "http://usefulinc.com/ns/doap#";
    EXPECT_EQ(plugin_values(doap + "shortdesc").size(), 1u);
    EXPECT_EQ(plugin_values(doap + "homepage").size(), 1u);
    const node_ptr project_uri = uri("https://ostrevo.org/lv2/");
    for (const LilvNode* subject : {lilv_plugin_get_uri(plugin_),
                                    static_cast<const LilvNode*>(project_uri.get())}) {
        SCOPED_TRACE(lilv_node_as_uri(subject));
        LilvNode* maintainer =
            lilv_world_get(world_, subject, uri(doap + "maintainer").get(), nullptr);
        ASSERT_NE(maintainer, nullptr);
        for (const char* field : {"name", "homepage", "mbox"}) {
            LilvNode* value = lilv_world_get(
                world_, maintainer, uri(std::string("http://xmlns.com/foaf/0.1/") + field).get(),
                nullptr);
            EXPECT_NE(value, nullptr) << field;
            lilv_node_free(value);
        }
        lilv_node_free(maintainer);
    }
}

// Inputs and outputs each form one stereo group, left and right marked, as
// the plug-in's main input and output.
TEST_F(Bundle, StereoGroups)
{
    struct group_case {
        const char* main;
        const char* group_class;
        uint32_t left;
        uint32_t right;
    };
    const group_case cases[] = {
        {"mainInput", "InputGroup", PORT_IN_L, PORT_IN_R},
        {"mainOutput", "OutputGroup", PORT_OUT_L, PORT_OUT_R},
    };
    for (const group_case& c : cases) {
        SCOPED_TRACE(c.main);
        const std::vector<std::string> main = plugin_values(std::string(PG) + c.main);
        ASSERT_EQ(main.size(), 1u);
        const node_ptr group = uri(main[0]);
        EXPECT_TRUE(world_has(group.get(), RDF_TYPE, std::string(PG) + "StereoGroup"));
        EXPECT_TRUE(world_has(group.get(), RDF_TYPE, std::string(PG) + c.group_class));
        for (const auto& [index, side] : {std::pair{c.left, "left"}, std::pair{c.right, "right"}}) {
            SCOPED_TRACE(PORT_TABLE[index].symbol);
            const node_ptr port_group = port_value(index, std::string(PG) + "group");
            ASSERT_NE(port_group, nullptr);
            EXPECT_TRUE(lilv_node_equals(port_group.get(), group.get()));
            const node_ptr designation = port_value(index, std::string(LV2) + "designation");
            ASSERT_NE(designation, nullptr);
            EXPECT_EQ(std::string(lilv_node_as_uri(designation.get())), std::string(PG) + side);
        }
    }
}

// The version in the data files is the project's version, so a release
// cannot ship with one and announce the other.
TEST_F(Bundle, VersionIsTheProjectVersion)
{
    std::ifstream cmake(std::string(OSTREVO_SOURCE_DIR) + "/CMakeLists.txt");
    ASSERT_TRUE(cmake.good());
    std::stringstream text;
    text << cmake.rdbuf();
    const std::string s = text.str();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        s, m, std::regex(R"(project\s*\(\s*ostrevo\s+VERSION\s+([0-9]+)\.([0-9]+)\.([0-9]+))")));
    const std::string minor = m[2].str();
    const std::string micro = m[3].str();

    // One value each: the manifest and the description agree.
    EXPECT_EQ(plugin_values(std::string(LV2) + "minorVersion"), std::vector<std::string>{minor});
    EXPECT_EQ(plugin_values(std::string(LV2) + "microVersion"), std::vector<std::string>{micro});
}

// Out of the box (every control at its declared default) the plug-in gives
// an audible echo, and run in place gives the same output as on separate
// buffers.
TEST_F(Bundle, EchoesOutOfTheBoxAndRunsInPlace)
{
    constexpr double RATE = 48000.0;
    constexpr uint32_t BLOCK = 512;
    constexpr uint32_t FRAMES = 96 * BLOCK;
    std::vector<float> min(PORT_COUNT), max(PORT_COUNT), def(PORT_COUNT);
    lilv_plugin_get_port_ranges_float(plugin_, min.data(), max.data(), def.data());

    // A short burst, then silence.
    std::vector<float> in_l(FRAMES, 0.0f), in_r(FRAMES, 0.0f);
    uint32_t state = 17;
    for (uint32_t k = 0; k < 2048; ++k) {
        state = state * 1664525u + 1013904223u;
        in_l[k] = static_cast<float>(state >> 8) * (1.0f / 8388608.0f) - 1.0f;
        in_r[k] = 0.5f * in_l[k];
    }

    LilvInstance* apart = lilv_plugin_instantiate(plugin_, RATE, nullptr);
    LilvInstance* in_place = lilv_plugin_instantiate(plugin_, RATE, nullptr);
    ASSERT_NE(apart, nullptr);
    ASSERT_NE(in_place, nullptr);
    std::array<float, PORT_COUNT> controls_a{}, controls_b{};
    for (uint32_t i = PORT_ENABLE; i < PORT_CONTROLS_END; ++i) {
        controls_a[i] = std::isnan(def[i]) ? 0.0f : def[i];
        controls_b[i] = controls_a[i];
        lilv_instance_connect_port(apart, i, &controls_a[i]);
        lilv_instance_connect_port(in_place, i, &controls_b[i]);
    }
    std::vector<float> out_l(FRAMES), out_r(FRAMES);
    std::vector<float> buf_l = in_l, buf_r = in_r;
    lilv_instance_activate(apart);
    lilv_instance_activate(in_place);
    for (uint32_t at = 0; at < FRAMES; at += BLOCK) {
        lilv_instance_connect_port(apart, PORT_IN_L, &in_l[at]);
        lilv_instance_connect_port(apart, PORT_IN_R, &in_r[at]);
        lilv_instance_connect_port(apart, PORT_OUT_L, &out_l[at]);
        lilv_instance_connect_port(apart, PORT_OUT_R, &out_r[at]);
        lilv_instance_run(apart, BLOCK);
        lilv_instance_connect_port(in_place, PORT_IN_L, &buf_l[at]);
        lilv_instance_connect_port(in_place, PORT_IN_R, &buf_r[at]);
        lilv_instance_connect_port(in_place, PORT_OUT_L, &buf_l[at]);
        lilv_instance_connect_port(in_place, PORT_OUT_R, &buf_r[at]);
        lilv_instance_run(in_place, BLOCK);
    }
    lilv_instance_deactivate(apart);
    lilv_instance_deactivate(in_place);
    lilv_instance_free(apart);
    lilv_instance_free(in_place);

    EXPECT_EQ(out_l, buf_l);
    EXPECT_EQ(out_r, buf_r);
    // Long after the burst, where the input is silent, the echoes sound.
    float late = 0.0f;
    for (uint32_t k = FRAMES / 2; k < FRAMES; ++k) {
        late = std::fmax(late, std::fmax(std::fabs(out_l[k]), std::fabs(out_r[k])));
    }
    EXPECT_GT(late, 0.01f);
    EXPECT_EQ(controls_a[PORT_TEMPO_OUT], def[PORT_TEMPO]);
}

#if defined(__x86_64__) || defined(__i386__)
// Loading the library and creating an instance leave the loading thread's
// floating-point mode as it was.
TEST_F(Bundle, LoadingKeepsTheCallersFpMode)
{
    constexpr unsigned FLAGS = 0x3Fu;
    const unsigned saved = _mm_getcsr();
    const unsigned caller = 0x1F80u | 0x6000u;  // all masked, round toward zero
    _mm_setcsr(caller);
    LilvInstance* instance = lilv_plugin_instantiate(plugin_, 44100.0, nullptr);
    const unsigned after_load = _mm_getcsr();
    if (instance != nullptr) {
        lilv_instance_activate(instance);
    }
    const unsigned after_activate = _mm_getcsr();
    _mm_setcsr(saved);
    ASSERT_NE(instance, nullptr);
    lilv_instance_free(instance);
    EXPECT_EQ(after_load & ~FLAGS, caller);
    EXPECT_EQ(after_activate & ~FLAGS, caller);
}
#endif

}  // namespace
}  // namespace ostrevo
