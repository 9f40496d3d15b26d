# plugin_configure(target IDS prefix): a plug-in library's configuration,
# made from the caller's PLUGIN_* identity and the build settings
# <prefix>_CLASS_ID, ..._WEB_DOMAIN, ..._ALLOWED_DOMAINS, ..._LEGAL_COPYRIGHT:
# registry scripts 101 and 103, the type library source, the manifest, the
# version block and the kit's identity. Both plug-ins are configured here.
set(PLUGIN_CONFIG_TEMPLATES ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")

function(plugin_configure target)
  cmake_parse_arguments(P "" "IDS" "" ${ARGN})
  foreach(setting CLASS_ID JSOBJECT_CLASS_ID LIB_ID APP_ID CONTROL_IID JSOBJECT_IID EVENTS_IID WEB_DOMAIN
                  ALLOWED_DOMAINS LEGAL_COPYRIGHT)
    set(PLUGIN_${setting} ${${P_IDS}_${setting}})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/config)
  set(PLUGIN_ALLOWED_DOMAINS_RGS "")
  foreach(domain ${PLUGIN_ALLOWED_DOMAINS})
    string(APPEND PLUGIN_ALLOWED_DOMAINS_RGS "                                        '${domain}'\n")
  endforeach()
  string(REPLACE "." "," PLUGIN_VERSION_COMMAS ${PLUGIN_VERSION})
  foreach(f registry101.rgs registry103.rgs typelib.idl)
    configure_file(${PLUGIN_CONFIG_TEMPLATES}/${f}.in ${out}/${PLUGIN_FILE_NAME}.${f} @ONLY)
  endforeach()
  file(READ ${out}/${PLUGIN_FILE_NAME}.registry101.rgs RES_REGISTRY101)
  file(READ ${out}/${PLUGIN_FILE_NAME}.registry103.rgs RES_REGISTRY103)
  file(READ ${out}/${PLUGIN_FILE_NAME}.typelib.idl RES_TYPELIB)
  file(READ ${PLUGIN_CONFIG_TEMPLATES}/manifest.xml RES_MANIFEST)
  configure_file(${PLUGIN_CONFIG_TEMPLATES}/plugin_config.cpp.in ${out}/${PLUGIN_FILE_NAME}.config.cpp @ONLY)
  target_sources(${target} PRIVATE ${out}/${PLUGIN_FILE_NAME}.config.cpp)
endfunction()
