# shellcheck shell=bash
# Sourced by the tests that run Tolvaring.lv2 in LV2's own tools and hosts.

# Fills a folder for LV2_PATH with a copy of the given bundle and links to the
# installed LV2 vocabularies (lv2core and its extensions, which name the
# plug-in's class, ports and features), leaving out any installed
# Tolvaring.lv2, which could otherwise stand in for the built one.
#
# Usage: make_lv2_path <folder> <Tolvaring.lv2 folder>
make_lv2_path()
{
    local folder=$1 bundle=$2 vocabulary

    mkdir -p "$folder"
    cp -R "$bundle" "$folder/"

    for vocabulary in /usr/lib/lv2/*.lv2; do
        [[ $(basename "$vocabulary") == Tolvaring.lv2 ]] || ln -s "$vocabulary" "$folder/"
    done
}
