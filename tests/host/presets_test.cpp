// The factory presets, as a host meets them through lilv: the manifest names
// exactly the presets that presets.ttl defines, each one loads, sets every
// control input once to a value its port accepts, and, applied to a running
// instance, gives finite echoes at the note value it chooses.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <serd/serd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ports/port_table.hpp"

namespace {

// Checks the factory presets from two sides: lilv supplies what a host would see, serd supplies
// what the Turtle text says, and the tests compare the two. The fixture collects the preset URIs
// the manifest names, and the tests walk that set, turning a URI into a state, label, comment and
// value list through load_preset. The values are then judged against the port metadata, or
// restored into an array of floats that a live instance reads as its control ports. Type ids are
// local to one urid_map, so the map used for loading must also supply the ids compared with.
// Expected echo times come from the scale-point labels and the tempo.
constexpr const char* PLUGIN_URI = "https://ostrevo.org/lv2/ostrevo";
constexpr const char* RDF_TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
constexpr const char* RDFS_COMMENT = "http://www.w3.org/2000/01/rdf-schema#comment";

// ---------------------------------------------------------------- URID map

struct urid_map {
    // A URI's id is its position plus one, so entries must never be removed or reordered. Zero
    // stays free because LV2 reserves it as no valid URID.
    std::vector<std::string> uris;
    // The handle holds this object's own address, so a copied or moved urid_map would still map
    // through the old one. Keep it in place while a state or world uses it.
    LV2_URID_Map feature{this, map};

    // Looks the URI up linearly and appends it if it is new. The third distinct URI makes the size
    // 3 and gets id 3; a later lookup finds it at index 2 and returns 3 again.
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto* self = static_cast<urid_map*>(handle);
        const auto at = std::find(self->uris.begin(), self->uris.end(), uri);
        if (at != self->uris.end()) {
            return static_cast<LV2_URID>(at - self->uris.begin()) + 1;
        }
        self->uris.emplace_back(uri);
        return static_cast<LV2_URID>(self->uris.size());
    }
    LV2_URID operator()(const char* uri) { return map(this, uri); }
};

// ------------------------------------------------------------ lilv world

// A world that sees only the built bundle, as LV2_PATH would.
struct world {
    LilvWorld* w = lilv_world_new();
    // Borrowed from the world, so it dies with it. Null when the bundle does not hold the plug-in.
    const LilvPlugin* plugin = nullptr;

    world()
    {
        LilvNode* path = lilv_new_string(w, OSTREVO_LV2_DIR);
        // Must come before lilv_world_load_all, which searches the path in force when it is
        // called.
        lilv_world_set_option(w, LILV_OPTION_LV2_PATH, path);
        lilv_node_free(path);
        lilv_world_load_all(w);
        LilvNode* uri = lilv_new_uri(w, PLUGIN_URI);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), uri);
        lilv_node_free(uri);
    }
    ~world() { lilv_world_free(w); }
    // A copy would free the same LilvWorld twice.
    world(const world&) = delete;
    world& operator=(const world&) = delete;

    // Returns a new node that the caller has to free; the callers here wrap it in a node_ptr.
    LilvNode* uri(const char* s) const { return lilv_new_uri(w, s); }
};

struct node_deleter {
    void operator()(LilvNode* n) const { lilv_node_free(n); }
};
using node_ptr = std::unique_ptr<LilvNode, node_deleter>;

// The presets that the manifest relates to the plug-in, before any preset
// file has been read.
std::set<std::string> presets_in_manifest()
{
    world wd;
    std::set<std::string> found;
    if (wd.plugin == nullptr) {
        return found;
    }
    node_ptr preset_class(wd.uri(LV2_PRESETS__Preset));
    LilvNodes* related = lilv_plugin_get_related(wd.plugin, preset_class.get());
    LILV_FOREACH (nodes, i, related) {
        // The set keeps its own copies of the strings, so they outlive both the node collection
        // and this function's world.
        found.insert(lilv_node_as_uri(lilv_nodes_get(related, i)));
    }
    lilv_nodes_free(related);
    return found;
}

// ------------------------------------------------------- presets.ttl itself

struct turtle_file {
    // Set only while read_presets_file runs, so that the callbacks can resolve names; null in the
    // returned object.
    SerdEnv* env = nullptr;
    std::set<std::string> presets;  // subjects typed pset:Preset
    // Objects of lv2:appliesTo by subject. A set for each subject keeps a second, different target
    // visible to the test.
    std::map<std::string, std::set<std::string>> applies_to;
};

// Turns a prefixed or relative name into its full URI, so that pset:Preset compares equal to
// LV2_PRESETS__Preset. A node that serd cannot expand comes back with a null buffer, and its raw
// text is used instead. The expansion is allocated, hence the copy before the free.
std::string expanded(const SerdEnv* env, const SerdNode* node)
{
    SerdNode full = serd_env_expand_node(env, node);
    std::string text = full.buf != nullptr ? reinterpret_cast<const char*>(full.buf)
                                           : reinterpret_cast<const char*>(node->buf);
    serd_node_free(&full);
    return text;
}

// Together with on_prefix this keeps the environment in step with the directives as the reader
// meets them. Without it, names later in the file could not be expanded.
SerdStatus on_base(void* handle, const SerdNode* uri)
{
    return serd_env_set_base_uri(static_cast<turtle_file*>(handle)->env, uri);
}

SerdStatus on_prefix(void* handle, const SerdNode* name, const SerdNode* uri)
{
    return serd_env_set_prefix(static_cast<turtle_file*>(handle)->env, name, uri);
}

SerdStatus on_statement(void* handle, SerdStatementFlags, const SerdNode*, const SerdNode* subject,
                        const SerdNode* predicate, const SerdNode* object, const SerdNode*,
                        const SerdNode*)
{
    auto* file = static_cast<turtle_file*>(handle);
    // Nested bracketed nodes arrive here as statements of their own with a blank subject; they
    // cannot be a preset that the manifest names.
    if (subject->type == SERD_BLANK) {
        return SERD_SUCCESS;
    }
    const std::string s = expanded(file->env, subject);
    const std::string p = expanded(file->env, predicate);
    if (p == RDF_TYPE && expanded(file->env, object) == LV2_PRESETS__Preset) {
        file->presets.insert(s);
    } else if (p == LV2_CORE__appliesTo) {
        file->applies_to[s].insert(expanded(file->env, object));
    }
    return SERD_SUCCESS;
}

// Reads the bundle's presets.ttl with a plain Turtle parser, independent of
// what the manifest says.
turtle_file read_presets_file(bool& ok)
{
    turtle_file file;
    // The directory is joined without a separator, so OSTREVO_BUNDLE_DIR has to end in a slash.
    const std::string path = std::string(OSTREVO_BUNDLE_DIR) + "presets.ttl";
    // One file URI serves twice: as the base that relative names resolve against and as the
    // address the reader opens.
    SerdNode base = serd_node_new_file_uri(reinterpret_cast<const uint8_t*>(path.c_str()),
                                           nullptr, nullptr, true);
    file.env = serd_env_new(&base);
    // The reader passes &file to the callbacks as their handle. The null after it means that serd
    // does not free the handle, which is a local object here.
    SerdReader* reader = serd_reader_new(SERD_TURTLE, &file, nullptr, on_base, on_prefix,
                                         on_statement, nullptr);
    // After an error the sets hold only what was read up to then, so the caller must look at ok
    // before it uses them.
    ok = serd_reader_read_file(reader, base.buf) == SERD_SUCCESS;
    serd_reader_free(reader);
    serd_env_free(file.env);
    // Keeps the returned object from carrying a pointer to the freed environment.
    file.env = nullptr;
    serd_node_free(&base);
    return file;
}

// ------------------------------------------------------------ one preset

struct port_value {
    std::string symbol;
    // NaN when the value was not four bytes long; size and type tell the test what arrived
    // instead.
    float value;
    uint32_t size;
    uint32_t type;
};

// Called by lilv once for each port value of the state. Four bytes are taken as a float whatever
// the type says, so an atom:Int of 1 would show up as a tiny number near 1.4e-45. That is why the
// type is stored and checked separately.
void collect_value(const char* symbol, void* user_data, const void* value, uint32_t size,
                   uint32_t type)
{
    auto* values = static_cast<std::vector<port_value>*>(user_data);
    float v = NAN;
    if (size == sizeof(float)) {
        std::memcpy(&v, value, sizeof v);
    }
    values->push_back({symbol, v, size, type});
}

struct loaded_preset {
    // Owned, and null until load_preset succeeds.
    LilvState* state = nullptr;
    std::vector<port_value> values;  // in the order lilv reports them
    std::string label;
    std::string comment;

    loaded_preset() = default;
    loaded_preset(const loaded_preset&) = delete;
    loaded_preset& operator=(const loaded_preset&) = delete;
    ~loaded_preset() { lilv_state_free(state); }

    // Gives the first value with this symbol, or null. The pointer goes into values and is invalid
    // once that vector grows.
    const port_value* find(const std::string& symbol) const
    {
        for (const port_value& v : values) {
            if (v.symbol == symbol) {
                return &v;
            }
        }
        return nullptr;
    }
};

// Loads a preset the way a host does: its resource first, then the state.
// Returns the number of files lilv read for it (-1 on error).
int load_preset(const world& wd, urid_map& map, const std::string& uri, loaded_preset& out)
{
    node_ptr node(wd.uri(uri.c_str()));
    // Reads the files the manifest points to for this preset. Before this the world holds just the
    // manifest's statements about it, which is too little to build the state from.
    const int files = lilv_world_load_resource(wd.w, node.get());
    out.state = lilv_state_new_from_world(wd.w, &map.feature, node.get());
    if (out.state == nullptr) {
        // Label, comment and values stay empty here, so callers assert on out.state before they go
        // on.
        return files;
    }
    const char* label = lilv_state_get_label(out.state);
    out.label = label != nullptr ? label : "";
    node_ptr comment_p(wd.uri(RDFS_COMMENT));
    // The comment is looked up in the world's data, and the returned node is ours to free. The
    // label above belongs to the state and is not freed.
    LilvNode* comment = lilv_world_get(wd.w, node.get(), comment_p.get(), nullptr);
    if (comment != nullptr) {
        out.comment = lilv_node_as_string(comment);
        lilv_node_free(comment);
    }
    // Appends to out.values, so out must be a fresh object.
    lilv_state_emit_port_values(out.state, collect_value, &out.values);
    return files;
}

std::vector<std::string> control_input_symbols()
{
    // Symbols come out in table order, which gives the settings vectors of different presets the
    // same layout.
    std::vector<std::string> symbols;
    for (const auto& p : ostrevo::PORT_TABLE) {
        if (p.type == ostrevo::port_type::control && p.direction == ostrevo::port_direction::input) {
            symbols.emplace_back(p.symbol);
        }
    }
    return symbols;
}

// Beats of a division from its scale-point label ("1/8", "1/4T", "1/2."):
// a quarter note is one beat, a triplet two thirds, a dotted value 1.5 times.
double beats_of_label(const std::string& label)
{
    // The part before the slash is not read: labels are taken to be 1/n, and digits must follow
    // the slash because std::stoi throws without them.
    const size_t slash = label.find('/');
    if (slash == std::string::npos) {
        return NAN;
    }
    size_t used = 0;
    // Parsing stops at the first non-digit, and used says where. For "1/16T" it reads 16 with used
    // at 2, which leaves "T" as the suffix.
    const int denominator = std::stoi(label.substr(slash + 1), &used);
    const std::string suffix = label.substr(slash + 1 + used);
    // A whole note is four beats, so "1/8." gives 4 / 8 = 0.5, then 0.5 * 1.5 = 0.75.
    double beats = 4.0 / denominator;
    if (suffix == "T") {
        beats *= 2.0 / 3.0;
    } else if (suffix == ".") {
        beats *= 1.5;
    } else if (!suffix.empty()) {
        // An unknown suffix gives NaN, like a label without a slash, so a caller needs a single
        // test for both.
        return NAN;
    }
    return beats;
}

// The scale point of an enumerated port with the given value, or "".
std::string scale_point_label(const LilvPlugin* plugin, const LilvPort* port, float value)
{
    std::string label;
    LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
    LILV_FOREACH (scale_points, i, points) {
        const LilvScalePoint* sp = lilv_scale_points_get(points, i);
        // The comparison is exact, so a value between two choices finds no label. If two points
        // shared a value, the last one visited would win.
        if (lilv_node_as_float(lilv_scale_point_get_value(sp)) == value) {
            label = lilv_node_as_string(lilv_scale_point_get_label(sp));
        }
    }
    lilv_scale_points_free(points);
    return label;
}

bool port_has_property(const LilvPlugin* plugin, const LilvPort* port, LilvWorld* w,
                       const char* property)
{
    LilvNode* p = lilv_new_uri(w, property);
    const bool has = lilv_port_has_property(plugin, port, p);
    lilv_node_free(p);
    return has;
}

// --------------------------------------------------------------- fixtures

class presets : public ::testing::Test {
protected:
    // Runs before each test on newly built members. A failed assertion here keeps the test body
    // from running, so the bodies may use wd.plugin and uris unchecked.
    void SetUp() override
    {
        ASSERT_NE(wd.plugin, nullptr) << "plug-in not found in " << OSTREVO_LV2_DIR;
        uris = presets_in_manifest();
        ASSERT_FALSE(uris.empty()) << "the manifest lists no presets";
    }

    world wd;
    urid_map map;
    std::set<std::string> uris;
};

// ------------------------------------------------------------------ tests

TEST_F(presets, the_manifest_lists_exactly_the_presets_that_presets_ttl_defines)
{
    bool parsed = false;
    const turtle_file file = read_presets_file(parsed);
    ASSERT_TRUE(parsed) << "presets.ttl does not parse as Turtle";

    // Set equality fails in both directions: for a preset that the manifest forgets and for one
    // that it names but the file lacks.
    EXPECT_EQ(uris, file.presets);
    EXPECT_GE(file.presets.size(), 6u);
    EXPECT_LE(file.presets.size(), 10u);
    for (const std::string& uri : file.presets) {
        SCOPED_TRACE(uri);
        const auto at = file.applies_to.find(uri);
        ASSERT_NE(at, file.applies_to.end()) << "no lv2:appliesTo in presets.ttl";
        // Compares the whole set, so a preset that also applies to another plug-in fails.
        EXPECT_EQ(at->second, std::set<std::string>{PLUGIN_URI});
    }
}

// Hosts and boards that list presets by bank find every factory preset
// in the one bank, labelled Factory.
TEST_F(presets, each_is_in_the_factory_bank)
{
    const std::string bank_uri = std::string(PLUGIN_URI) + "#bank-factory";
    node_ptr bank(wd.uri(bank_uri.c_str()));
    node_ptr bank_class(wd.uri(LV2_PRESETS__Bank));
    node_ptr rdf_type(wd.uri("http://www.w3.org/1999/02/22-rdf-syntax-ns#type"));
    // This test loads no preset resource, so the bank's type, its label and the presets' links to
    // it must already be there after lilv_world_load_all.
    EXPECT_TRUE(lilv_world_ask(wd.w, bank.get(), rdf_type.get(), bank_class.get()));
    node_ptr label_property(wd.uri("http://www.w3.org/2000/01/rdf-schema#label"));
    node_ptr label(lilv_world_get(wd.w, bank.get(), label_property.get(), nullptr));
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(lilv_node_as_string(label.get()), "Factory");
    node_ptr in_bank(wd.uri(LV2_PRESETS__bank));
    for (const std::string& uri : uris) {
        SCOPED_TRACE(uri);
        node_ptr preset(wd.uri(uri.c_str()));
        LilvNodes* banks = lilv_world_find_nodes(wd.w, preset.get(), in_bank.get(), nullptr);
        // lilv returns null when nothing matches, so this has to stop the test before the
        // collection is used.
        ASSERT_NE(banks, nullptr);
        EXPECT_EQ(lilv_nodes_size(banks), 1u);
        EXPECT_TRUE(lilv_nodes_contains(banks, bank.get()));
        lilv_nodes_free(banks);
    }
}

TEST_F(presets, each_loads_and_sets_every_control_input_once_within_its_range)
{
    const std::vector<std::string> wanted = control_input_symbols();
    // Pins the number of control inputs. Adding one to PORT_TABLE means changing this count and
    // giving the new port a value in each preset.
    ASSERT_EQ(wanted.size(), 32u);
    const LV2_URID atom_float = map(LV2_ATOM__Float);

    std::set<std::string> labels;
    // Whole settings, one float per control input, to catch two presets that differ only in name.
    std::set<std::vector<float>> settings;
    for (const std::string& uri : uris) {
        SCOPED_TRACE(uri);
        // A fresh world each time: every preset must load on its own.
        world own;
        const uint32_t n_ports = lilv_plugin_get_num_ports(own.plugin);
        std::vector<float> mins(n_ports), maxs(n_ports);
        // Ports that declare no minimum or maximum get NaN, which the range check below looks for
        // explicitly.
        lilv_plugin_get_port_ranges_float(own.plugin, mins.data(), maxs.data(), nullptr);
        node_ptr control(own.uri(LV2_CORE__ControlPort));
        node_ptr input(own.uri(LV2_CORE__InputPort));
        loaded_preset p;
        EXPECT_GT(load_preset(own, map, uri, p), 0) << "lilv read no file for the preset";
        ASSERT_NE(p.state, nullptr) << "lilv cannot make a state of the preset";
        EXPECT_FALSE(p.label.empty()) << "no rdfs:label";
        EXPECT_FALSE(p.comment.empty()) << "no rdfs:comment";
        EXPECT_TRUE(labels.insert(p.label).second) << "label used twice: " << p.label;

        // Counts occurrences, so that a control set twice shows up as well as one that is missing,
        // which reads as 0.
        std::map<std::string, int> times;
        for (const port_value& v : p.values) {
            SCOPED_TRACE(v.symbol);
            ++times[v.symbol];
            node_ptr symbol(lilv_new_string(own.w, v.symbol.c_str()));
            const LilvPort* port = lilv_plugin_get_port_by_symbol(own.plugin, symbol.get());
            if (port == nullptr) {
                ADD_FAILURE() << "no such port";
                continue;
            }
            EXPECT_TRUE(lilv_port_is_a(own.plugin, port, control.get()) &&
                        lilv_port_is_a(own.plugin, port, input.get()))
                << "not a control input";
            // Hosts hand the values on as they are; a float port wants floats.
            EXPECT_EQ(v.type, atom_float) << "not a decimal value";
            // Such a value was stored as NaN, so the range and property checks would only add
            // noise; the loop moves on to the next value.
            if (v.size != sizeof(float)) {
                ADD_FAILURE() << "value of " << v.size << " bytes";
                continue;
            }

            const uint32_t index = lilv_port_get_index(own.plugin, port);
            EXPECT_FALSE(std::isnan(mins[index]) || std::isnan(maxs[index])) << "no declared range";
            EXPECT_GE(v.value, mins[index]);
            EXPECT_LE(v.value, maxs[index]);
            if (port_has_property(own.plugin, port, own.w, LV2_CORE__toggled)) {
                EXPECT_TRUE(v.value == 0.0f || v.value == 1.0f) << v.value << " is not a switch value";
            }
            if (port_has_property(own.plugin, port, own.w, LV2_CORE__integer)) {
                EXPECT_EQ(v.value, std::trunc(v.value)) << "not a whole number";
            }
            if (port_has_property(own.plugin, port, own.w, LV2_CORE__enumeration)) {
                EXPECT_FALSE(scale_point_label(own.plugin, port, v.value).empty())
                    << v.value << " is none of the port's choices";
            }
        }
        std::vector<float> setting;
        for (const std::string& s : wanted) {
            EXPECT_EQ(times[s], 1) << "control input " << s << " set " << times[s] << " times";
            const port_value* v = p.find(s);
            // A missing control still takes its place as NaN, which keeps the positions aligned
            // between presets.
            setting.push_back(v != nullptr ? v->value : NAN);
        }
        EXPECT_TRUE(settings.insert(setting).second) << "same settings as another preset";
    }
}

// Applies each preset to an instance as a host does, with the host feeding
// its own tempo into the port designated for it, and plays a noise burst.
TEST_F(presets, applied_to_an_instance_each_gives_finite_echoes_at_its_note_values)
{
    constexpr double RATE = 48000.0;
    constexpr float HOST_TEMPO = 100.0f;
    constexpr uint32_t BLOCK = 256;
    const uint32_t n_ports = lilv_plugin_get_num_ports(wd.plugin);

    node_ptr input(wd.uri(LV2_CORE__InputPort));
    node_ptr bpm(wd.uri(LV2_TIME__beatsPerMinute));
    const LilvPort* host_tempo_port =
        lilv_plugin_get_port_by_designation(wd.plugin, input.get(), bpm.get());
    ASSERT_NE(host_tempo_port, nullptr) << "no input designated time:beatsPerMinute";
    const uint32_t host_tempo_index = lilv_port_get_index(wd.plugin, host_tempo_port);
    // Ties the designation in the plug-in's data to the index in the port table, since the
    // controls array is addressed with both.
    EXPECT_EQ(host_tempo_index, ostrevo::PORT_TEMPO_ALT);

    std::vector<float> defaults(n_ports);
    // Ports without a default yield NaN here; they start at 0 in the controls array below.
    lilv_plugin_get_port_ranges_float(wd.plugin, nullptr, nullptr, defaults.data());

    for (const std::string& uri : uris) {
        SCOPED_TRACE(uri);
        loaded_preset p;
        load_preset(wd, map, uri, p);
        ASSERT_NE(p.state, nullptr);

        LilvInstance* instance = lilv_plugin_instantiate(wd.plugin, RATE, nullptr);
        ASSERT_NE(instance, nullptr);
        std::vector<float> controls(n_ports, 0.0f);
        for (uint32_t i = 0; i < n_ports; ++i) {
            if (!std::isnan(defaults[i])) {
                controls[i] = defaults[i];
            }
        }
        // Something other than the defaults, to see the preset replace it.
        controls[ostrevo::PORT_FEEDBACK] = 99.0f;
        controls[ostrevo::PORT_DIVISION_L] = 14.0f;

        // The callback below goes to lilv as a plain function pointer and so cannot capture
        // anything; what it needs travels through user_data.
        struct restore_target {
            const world* wd;
            std::vector<float>* controls;
            int calls = 0;
        } target{&wd, &controls};
        auto set_value = [](const char* symbol, void* user_data, const void* value,
                            uint32_t size, uint32_t) {
            auto* t = static_cast<restore_target*>(user_data);
            LilvNode* s = lilv_new_string(t->wd->w, symbol);
            const LilvPort* port = lilv_plugin_get_port_by_symbol(t->wd->plugin, s);
            lilv_node_free(s);
            if (port != nullptr && size == sizeof(float)) {
                std::memcpy(&(*t->controls)[lilv_port_get_index(t->wd->plugin, port)], value,
                            sizeof(float));
            }
            // Also counts values it could not store. The call count therefore shows only that lilv
            // delivered them, and the loop after the restore shows that they landed.
            ++t->calls;
        };
        lilv_state_restore(p.state, instance, set_value, &target, 0, nullptr);
        EXPECT_EQ(target.calls, static_cast<int>(p.values.size()));
        for (const port_value& v : p.values) {
            node_ptr s(lilv_new_string(wd.w, v.symbol.c_str()));
            const LilvPort* port = lilv_plugin_get_port_by_symbol(wd.plugin, s.get());
            ASSERT_NE(port, nullptr);
            EXPECT_EQ(controls[lilv_port_get_index(wd.plugin, port)], v.value) << v.symbol;
        }
        // The host keeps its tempo port in step with its transport.
        controls[host_tempo_index] = HOST_TEMPO;

        const bool host_tempo = controls[ostrevo::PORT_TEMPO_SOURCE] == 1.0f;
        const double tempo = host_tempo ? HOST_TEMPO : controls[ostrevo::PORT_TEMPO];
        const bool ping_pong = controls[ostrevo::PORT_PING_PONG] != 0.0f;
        // At the host's 100 bpm a beat lasts 0.6 s, so a dotted eighth is 0.75 * 0.6 = 0.45 s.
        const double beat_s = 60.0 / tempo;
        double delay_s[2];
        for (int side = 0; side < 2; ++side) {
            const uint32_t index = side == 0 ? ostrevo::PORT_DIVISION_L : ostrevo::PORT_DIVISION_R;
            const std::string label = scale_point_label(
                wd.plugin, lilv_plugin_get_port_by_index(wd.plugin, index), controls[index]);
            delay_s[side] = beats_of_label(label) * beat_s;
            ASSERT_FALSE(std::isnan(delay_s[side])) << "division label " << label;
        }
        // Where the first echo of a burst reaches each output: its own line
        // in normal mode; in ping-pong the left line, then across to the right.
        const double first_echo_s[2] = {delay_s[0],
                                        ping_pong ? delay_s[0] + delay_s[1] : delay_s[1]};
        const double mod_s =
            controls[ostrevo::PORT_MOD_ENABLE] != 0.0f ? controls[ostrevo::PORT_MOD_DEPTH_MS] * 1e-3
                                                        : 0.0;
        // Modulation can shift an echo by its depth, so the window widens by that much on top of a
        // fixed 1.5 ms.
        const double tolerance_s = mod_s + 0.0015;

        // Silence until the lines hold fresh audio and the echoes have faded
        // in, a 10 ms noise burst, then silence past the later first echo.
        const auto settle = static_cast<size_t>((std::max(delay_s[0], delay_s[1]) + 0.5) * RATE);
        const auto burst = static_cast<size_t>(0.010 * RATE);
        const auto tail = static_cast<size_t>(
            (std::max(first_echo_s[0], first_echo_s[1]) + tolerance_s + 0.2) * RATE);
        const size_t frames = settle + burst + tail;
        std::vector<float> in[2], out[2];
        // The fixed seed repeats the same noise from run to run. The generator carries on from
        // left to right, so the two sides get different samples.
        std::mt19937 noise(7);
        std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
        for (int side = 0; side < 2; ++side) {
            in[side].assign(frames, 0.0f);
            // Starts as NaN, so a frame that the plug-in leaves unwritten fails the finite check.
            out[side].assign(frames, NAN);
            for (size_t k = settle; k < settle + burst; ++k) {
                in[side][k] = uniform(noise);
            }
        }

        for (uint32_t i = 0; i < n_ports; ++i) {
            // Takes in the control outputs too, which is how Tempo in Use gets back into controls.
            // The audio ports are connected for each block in the loop below, and ports from
            // PORT_CONTROLS_END on stay unconnected. The vector must not be resized while the
            // instance holds these addresses.
            if (i > ostrevo::PORT_OUT_R && i < ostrevo::PORT_CONTROLS_END) {
                lilv_instance_connect_port(instance, i, &controls[i]);
            }
        }
        lilv_instance_activate(instance);
        for (size_t done = 0; done < frames; done += BLOCK) {
            // The last block is shorter when frames is not a multiple of BLOCK, which keeps the
            // plug-in within the buffers.
            const auto n = static_cast<uint32_t>(std::min<size_t>(BLOCK, frames - done));
            lilv_instance_connect_port(instance, ostrevo::PORT_IN_L, &in[0][done]);
            lilv_instance_connect_port(instance, ostrevo::PORT_IN_R, &in[1][done]);
            lilv_instance_connect_port(instance, ostrevo::PORT_OUT_L, &out[0][done]);
            lilv_instance_connect_port(instance, ostrevo::PORT_OUT_R, &out[1][done]);
            lilv_instance_run(instance, n);
        }
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);

        // Exact equality is fair here: the tempo began as a float, and widening it to double and
        // back loses nothing.
        EXPECT_EQ(controls[ostrevo::PORT_TEMPO_OUT], static_cast<float>(tempo))
            << (host_tempo ? "host tempo" : "manual tempo") << " not in use";
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side == 0 ? "left" : "right");
            float peak = 0.0f;
            bool finite = true;
            for (float v : out[side]) {
                // Tracked apart from the peak, because std::max with these arguments keeps the old
                // peak when v is NaN and would hide it.
                finite = finite && std::isfinite(v);
                peak = std::max(peak, std::fabs(v));
            }
            EXPECT_TRUE(finite) << "output not finite";
            // Eight times the burst's largest possible sample of 0.5: a bound against runaway
            // feedback, not a level check.
            EXPECT_LT(peak, 4.0f);

            // After the burst the input is silent, so whatever comes out is
            // echo; the dry path carries nothing.
            size_t onset = frames;
            for (size_t k = settle + burst; k < frames && onset == frames; ++k) {
                if (std::fabs(out[side][k]) > 0.005f) {
                    onset = k;
                }
            }
            ASSERT_LT(onset, frames) << "no echo within " << first_echo_s[side] << " s";
            // Measured from the start of the burst, although the search begins at its end, because
            // an echo's delay counts from the sound that caused it.
            const double onset_s = static_cast<double>(onset - settle) / RATE;
            EXPECT_NEAR(onset_s, first_echo_s[side], tolerance_s)
                << "first echo at " << onset_s << " s";
        }
    }
}

TEST(presets_division_labels, read_as_note_values)
{
    // The labels the echo test reads its delay times from.
    const struct {
        // Covers plain, triplet and dotted values; "1/32T", for example, is 4 / 32 * 2 / 3 = 1/12
        // of a beat.
        const char* label;
        double beats;
    } table[] = {{"1/2", 2.0},   {"1/2.", 3.0},  {"1/4", 1.0},       {"1/4T", 2.0 / 3.0},
                 {"1/8.", 0.75}, {"1/16", 0.25}, {"1/32T", 1.0 / 12}, {"1/32.", 0.1875}};
    for (const auto& row : table) {
        EXPECT_DOUBLE_EQ(beats_of_label(row.label), row.beats) << row.label;
    }
    // A label without a slash must give NaN and not throw, since the echo test relies on NaN to
    // report a label it cannot read.
    EXPECT_TRUE(std::isnan(beats_of_label("quarter")));
}

}  // namespace
