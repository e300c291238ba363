#include "products/Lv2Version.h"

#include "files/Descriptor.h"
#include "files/PrivateFolder.h"
#include "files/WholeFile.h"
#include "products/TurtleCheck.h"
#include "products/WorkFolder.h"

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace vorcenter
{
    namespace
    {
        // A bundle may describe many plug-ins; each is looked at until one has a version.
        constexpr int maxPlugins = 64;

        struct WorldDeleter
        {
            void operator() (LilvWorld* world) const { lilv_world_free (world); }
        };

        struct NodeDeleter
        {
            void operator() (LilvNode* node) const { lilv_node_free (node); }
        };

        struct NodesDeleter
        {
            void operator() (LilvNodes* nodes) const { lilv_nodes_free (nodes); }
        };

        using Node = std::unique_ptr<LilvNode, NodeDeleter>;

        // lilv reads whatever path a Turtle file names, a device or a FIFO as well, and any
        // amount of it. So it is given a folder of ours holding copies, each read through
        // readWholeBelow within its bound, and removed afterwards. It is scratch, read at once by
        // this process and thrown away, so nothing is flushed to disk.
        class BundleCopy
        {
        public:
            BundleCopy (const juce::File& searchFolderIn, const juce::String& bundleIn)
                : searchFolder (searchFolderIn), bundle (bundleIn), work (workFolderPath()), copy (freshFolderIn (work))
            {}

            ~BundleCopy()
            {
                for (const auto& name : copied)
                    copy.remove (name);

                if (copy.getPath() != juce::File())
                    ::rmdir (copy.getPath().getFullPathName().toRawUTF8());
            }

            bool isUsable() const { return work.isUsable() && copy.isUsable(); }

            // The copy's folder, as lilv names a bundle: a file URI that ends in "/".
            juce::String folderPath() const { return copy.getPath().getFullPathName() + "/"; }

            // Copies the file name from the bundle, once; false when it can't be had within the bounds.
            bool take (const juce::String& name)
            {
                if (copied.contains (name))
                    return true;

                juce::MemoryBlock bytes;
                return isPlainName (name) && copied.size() < maxTurtleFiles
                       && readWholeBelow (searchFolder, bundle + "/" + name, maxTurtleBytes, bytes) == WholeRead::read
                       && put (name, bytes);
            }

            // A file that would crash serd, or make it print, is one that can't be read.
            bool put (const juce::String& name, const juce::MemoryBlock& bytes)
            {
                if (copied.size() >= maxTurtleFiles || ! isQuietTurtle (bytes))
                    return false;

                Descriptor out (copy.createNew (name));

                if (! out.isOpen())
                    return false;

                copied.add (name);
                return writeAll (out.get(), bytes.getData(), bytes.getSize()) && out.close();
            }

            // The name of a file URI directly in the copy's folder; empty for any other.
            juce::String nameOf (const LilvNode* uri) const
            {
                if (uri == nullptr || ! lilv_node_is_uri (uri))
                    return {};

                char* parsed = lilv_file_uri_parse (lilv_node_as_uri (uri), nullptr);

                if (parsed == nullptr)
                    return {};

                const juce::String path = juce::String::fromUTF8 (parsed);
                lilv_free (parsed);

                const auto folder = folderPath();
                const auto name = path.substring (folder.length());
                return path.startsWith (folder) && ! name.containsChar ('/') ? name : juce::String();
            }

        private:
            static bool isPlainName (const juce::String& name)
            {
                return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/');
            }

            // A new folder of a name no other probe has, made at once with mode 0700.
            static juce::File freshFolderIn (const PrivateFolder& parent)
            {
                if (! parent.isUsable())
                    return {};

                auto pattern = parent.fileFor ("lv2-XXXXXX").getFullPathName().toStdString();
                return ::mkdtemp (pattern.data()) != nullptr ? juce::File (pattern) : juce::File();
            }

            const juce::File searchFolder;
            const juce::String bundle;
            PrivateFolder work, copy;
            juce::StringArray copied;
        };

        // A non-negative whole number a plug-in states for predicate, or -1.
        int numberOf (LilvWorld* world, const LilvPlugin* plugin, const char* predicate)
        {
            const Node property (lilv_new_uri (world, predicate));
            const std::unique_ptr<LilvNodes, NodesDeleter> values (lilv_plugin_get_value (plugin, property.get()));
            const auto* value = values != nullptr ? lilv_nodes_get_first (values.get()) : nullptr;

            if (value == nullptr || ! lilv_node_is_int (value))
                return -1;

            return juce::jmax (-1, lilv_node_as_int (value));
        }

        // Every file a plug-in's description is read from is one of the bundle's own, copied.
        bool takeDataFiles (BundleCopy& copy, const LilvPlugin* plugin)
        {
            const auto* uris = lilv_plugin_get_data_uris (plugin);

            LILV_FOREACH (nodes, i, uris)
            {
                if (! copy.take (copy.nameOf (lilv_nodes_get (uris, i))))
                    return false;
            }

            return true;
        }
    } // namespace

    juce::String lv2BundleVersion (const juce::File& searchFolder, const juce::String& bundle)
    {
        // Most folders searched hold no such bundle: they cost one look and nothing more.
        const juce::String manifestName ("manifest.ttl");
        juce::MemoryBlock manifest;

        if (readWholeBelow (searchFolder, bundle + "/" + manifestName, maxTurtleBytes, manifest) != WholeRead::read)
            return {};

        BundleCopy copy (searchFolder, bundle);

        if (! copy.isUsable() || ! copy.put (manifestName, manifest))
            return {};

        const std::unique_ptr<LilvWorld, WorldDeleter> world (lilv_world_new());

        if (world == nullptr)
            return {};

        // A dynamic manifest is a library that lilv would load and run to describe the bundle.
        const Node no (lilv_new_bool (world.get(), false));
        lilv_world_set_option (world.get(), LILV_OPTION_DYN_MANIFEST, no.get());

        const Node bundleUri (lilv_new_file_uri (world.get(), nullptr, copy.folderPath().toRawUTF8()));
        lilv_world_load_bundle (world.get(), bundleUri.get());

        const auto* plugins = lilv_world_get_all_plugins (world.get());
        int looked = 0;

        LILV_FOREACH (plugins, i, plugins)
        {
            if (++looked > maxPlugins)
                break;

            const auto* plugin = lilv_plugins_get (plugins, i);

            if (! takeDataFiles (copy, plugin))
                continue;

            const auto minor = numberOf (world.get(), plugin, LV2_CORE__minorVersion);
            const auto micro = numberOf (world.get(), plugin, LV2_CORE__microVersion);

            if (minor >= 0)
                return juce::String (minor) + "." + juce::String (juce::jmax (0, micro));
        }

        return {};
    }
} // namespace vorcenter
