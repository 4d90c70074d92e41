# `cmake --install` puts the bundle where Linux hosts look for VST 3 plug-ins.
set(MUTEBROOK_VST3_INSTALL_DIR "$ENV{HOME}/.vst3" CACHE PATH "Folder that receives Mutebrook.vst3")

install(DIRECTORY "${MUTEBROOK_VST3_BUNDLE}"
        DESTINATION "${MUTEBROOK_VST3_INSTALL_DIR}"
        USE_SOURCE_PERMISSIONS
        COMPONENT plugin)
