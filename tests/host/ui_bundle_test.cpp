// The bundle as a host reads it about the UI: one X11 UI in its own
// library, with the features it needs; the mixer-strip picture declared on
// the plug-in; and the UI's table of the controls in step with the ports
// the bundle declares.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <cmath>
#include <string>

#include "ui/port_table.hpp"

namespace {

// Loads the built bundle through lilv, as a host would, and compares its metadata with what the UI
// and the plug-in code expect. The fixture opens one lilv world for the whole suite and looks the
// plug-in up in it. The tests then query that shared world without changing it, so they can run in
// any order. The first reads the UI's own description, the second the plug-in's features and
// extension data, and the third walks the UI's control table and looks up each entry's port in the
// bundle.
constexpr const char* PLUGIN = "https://ostrevo.org/lv2/ostrevo";
// The namespaces end in '#', so a test gets a full URI by appending a local name: UI_NS + "X11UI"
// ends in "ui#X11UI".
constexpr const char* UI_NS = "http://lv2plug.in/ns/extensions/ui#";
constexpr const char* LV2_NS = "http://lv2plug.in/ns/lv2core#";
constexpr const char* OPTS_NS = "http://lv2plug.in/ns/ext/options#";
constexpr const char* INLINE_DISPLAY = "http://harrisonconsoles.com/lv2/inlinedisplay#";

class UiBundle : public ::testing::Test {
protected:
    // Runs once, before the first test. The search path has to be set before lilv_world_load_all,
    // which reads it to find bundles; otherwise an installed copy of the plug-in could be tested
    // in place of the built one.
    static void SetUpTestSuite()
    {
        world_ = lilv_world_new();
        LilvNode* path = lilv_new_string(world_, OSTREVO_LV2_DIR);
        lilv_world_set_option(world_, LILV_OPTION_LV2_PATH, path);
        lilv_node_free(path);
        lilv_world_load_all(world_);
        LilvNode* u = lilv_new_uri(world_, PLUGIN);
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), u);
        lilv_node_free(u);
    }
    static void TearDownTestSuite() { lilv_world_free(world_); }
    // The lookup gives null when the bundle was not found. Failing here keeps the test bodies from
    // running with a null plug-in.
    void SetUp() override { ASSERT_NE(plugin_, nullptr); }

    // True when at least one value of the predicate on the plug-in equals the URI; other values
    // beside it do no harm.
    static bool plugin_has(const char* predicate, const std::string& object)
    {
        LilvNode* p = lilv_new_uri(world_, predicate);
        LilvNodes* values = lilv_plugin_get_value(plugin_, p);
        bool found = false;
        LILV_FOREACH (nodes, i, values) {
            found = found || object == lilv_node_as_uri(lilv_nodes_get(values, i));
        }
        lilv_nodes_free(values);
        lilv_node_free(p);
        return found;
    }

    // plugin_ belongs to world_ and is never freed by itself: it is valid until TearDownTestSuite
    // frees the world.
    static LilvWorld* world_;
    static const LilvPlugin* plugin_;
};

LilvWorld* UiBundle::world_ = nullptr;
const LilvPlugin* UiBundle::plugin_ = nullptr;

TEST_F(UiBundle, OneX11UiInItsOwnLibrary)
{
    LilvUIs* uis = lilv_plugin_get_uis(plugin_);
    // Fatal, because the next line takes the first UI and needs one to be there.
    ASSERT_EQ(lilv_uis_size(uis), 1u);
    const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
    EXPECT_STREQ(lilv_node_as_uri(lilv_ui_get_uri(ui)), "https://ostrevo.org/lv2/ostrevo#ui");
    LilvNode* x11 = lilv_new_uri(world_, (std::string(UI_NS) + "X11UI").c_str());
    EXPECT_TRUE(lilv_ui_is_a(ui, x11));
    lilv_node_free(x11);
    // Turns the file URI into a plain path, which the caller frees. The expected path is a bare
    // concatenation, so OSTREVO_BUNDLE_DIR must end in a slash.
    char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
    EXPECT_EQ(std::string(binary), std::string(OSTREVO_BUNDLE_DIR) + "ostrevo_ui.so");
    lilv_free(binary);

    const LilvNode* ui_node = lilv_ui_get_uri(ui);
    // Asks about the UI's node as the subject; plugin_has would look at the plug-in's statements
    // instead.
    auto has = [&](const char* predicate, const std::string& object) {
        LilvNode* p = lilv_new_uri(world_, predicate);
        LilvNode* o = lilv_new_uri(world_, object.c_str());
        const bool yes = lilv_world_ask(world_, ui_node, p, o);
        lilv_node_free(p);
        lilv_node_free(o);
        return yes;
    };
    const std::string required = std::string(LV2_NS) + "requiredFeature";
    EXPECT_TRUE(has(required.c_str(), std::string(UI_NS) + "idleInterface"));
    EXPECT_TRUE(has(required.c_str(), std::string(UI_NS) + "parent"));
    EXPECT_FALSE(has((std::string(LV2_NS) + "optionalFeature").c_str(), std::string(UI_NS) + "resize"))
        << "deprecated: the size is in the window's size hints";
    EXPECT_TRUE(has((std::string(LV2_NS) + "optionalFeature").c_str(), std::string(UI_NS) + "touch"))
        << "the UI tells a host where its gestures begin and end";
    // Named a second time on purpose: as a feature it asks the host to call idle, as extension
    // data it says the UI supplies the function to call.
    EXPECT_TRUE(has((std::string(LV2_NS) + "extensionData").c_str(), std::string(UI_NS) + "idleInterface"));
    // The display's scale comes as an option of the options feature.
    EXPECT_TRUE(has((std::string(LV2_NS) + "optionalFeature").c_str(), std::string(OPTS_NS) + "options"));
    EXPECT_TRUE(has((std::string(OPTS_NS) + "supportedOption").c_str(), std::string(UI_NS) + "scaleFactor"))
        << "a host passes ui:scaleFactor only to a UI that says it takes it";
    // Frees the collection last, since ui and ui_node point into it.
    lilv_uis_free(uis);
}

TEST_F(UiBundle, ThePluginOffersTheMixerStripPicture)
{
    EXPECT_TRUE(plugin_has((std::string(LV2_NS) + "extensionData").c_str(),
                           std::string(INLINE_DISPLAY) + "interface"));
    EXPECT_TRUE(plugin_has((std::string(LV2_NS) + "optionalFeature").c_str(),
                           std::string(INLINE_DISPLAY) + "queue_draw"));
    // Hosts show the picture in their generic editor too: a feature they
    // may offer, never one they must.
    LilvNode* in_gui = lilv_new_uri(world_, (std::string(INLINE_DISPLAY) + "in_gui").c_str());
    LilvNodes* optional = lilv_plugin_get_optional_features(plugin_);
    // Nodes compare by value, so one freshly made from the URI matches the bundle's own.
    EXPECT_TRUE(lilv_nodes_contains(optional, in_gui));
    LilvNodes* required = lilv_plugin_get_required_features(plugin_);
    EXPECT_FALSE(lilv_nodes_contains(required, in_gui));
    lilv_nodes_free(required);
    lilv_nodes_free(optional);
    lilv_node_free(in_gui);
}

TEST_F(UiBundle, TheUisControlsAreThePortsTheBundleDeclares)
{
    LilvNode* toggled = lilv_new_uri(world_, (std::string(LV2_NS) + "toggled").c_str());
    LilvNode* logarithmic = lilv_new_uri(world_, "http://lv2plug.in/ns/ext/port-props#logarithmic");
    // The table drives the loop, so a port that CONTROLS does not list takes no part.
    for (const ostrevo::ui::control_info& c : ostrevo::ui::CONTROLS) {
        SCOPED_TRACE(c.symbol);
        const LilvPort* p = lilv_plugin_get_port_by_index(plugin_, c.port);
        ASSERT_NE(p, nullptr);
        // Index and symbol must agree: if two ports swapped places in the bundle, the index would
        // still find a port, but with the wrong symbol.
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin_, p)), c.symbol);
        LilvNode* def = nullptr;
        LilvNode* min = nullptr;
        LilvNode* max = nullptr;
        lilv_port_get_range(plugin_, p, &def, &min, &max);
        // A bound the port does not declare stays null, and the conversions below need all three.
        ASSERT_TRUE(def != nullptr && min != nullptr && max != nullptr);
        // Compared exactly, with no tolerance: the number written in the bundle must read back as
        // the very float in the table.
        EXPECT_EQ(lilv_node_as_float(def), c.default_value);
        EXPECT_EQ(lilv_node_as_float(min), c.min);
        EXPECT_EQ(lilv_node_as_float(max), c.max);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        // A time mode, an enumeration of two, shows as a switch.
        EXPECT_EQ(lilv_port_has_property(plugin_, p, toggled),
                  c.kind == ostrevo::ui::control_kind::toggle && !ostrevo::ui::is_time_mode(c.port));
        // Checks both directions: a log_knob whose port lacks the property fails, and so does any
        // other kind whose port has it.
        EXPECT_EQ(lilv_port_has_property(plugin_, p, logarithmic),
                  c.kind == ostrevo::ui::control_kind::log_knob);
    }
    lilv_node_free(toggled);
    lilv_node_free(logarithmic);
}

}  // namespace
