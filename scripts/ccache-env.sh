# Sourced by the build scripts. ccache keeps repeated JUCE builds short, also
# across clones in other folders (paths below the checkout count as relative)
# and across the plain, sanitizer and Windows builds, which need room.
export CCACHE_SLOPPINESS=time_macros
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
