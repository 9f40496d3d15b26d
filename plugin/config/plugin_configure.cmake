# plugin_configure(target): a plug-in library's configuration, made from the
# caller's PLUGIN_* variables: registry scripts 101 and 103, the type
# library source, the manifest, the version block and the kit's identity.
# Both plug-ins are configured through here.
set(PLUGIN_CONFIG_TEMPLATES ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")

function(plugin_configure target)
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
