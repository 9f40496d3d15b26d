# Identity of the recognition plug-in. Identifiers and web domains are build
# settings.
set(PLUGIN_NAME "Orvex2")
set(PLUGIN_PROJECT "npOrvex2")
set(PLUGIN_FILE_NAME "npOrvex2_${PROJECT_VERSION}")
set(PLUGIN_MIMETYPE "application/x-orvex2")
set(PLUGIN_DESCRIPTION "Tarvelle Plug-in")
set(PLUGIN_VERSION "${PROJECT_VERSION}")
set(PLUGIN_COMPANY "Quillane")
set(PLUGIN_PROGID "Quillane.Orvex2")
set(PLUGIN_TYPELIB_NAME "OrvexLib")
set(PLUGIN_TYPELIB_HELP "Orvex 2.0 Type Library")
set(PLUGIN_HELP_NAME "Orvex")

set(ORVEX_CLASS_ID "41376F7B-F682-47F6-B9ED-6F2DAA45074D" CACHE STRING "Class id of the Orvex2 control (FBControl0)")
set(ORVEX_JSOBJECT_CLASS_ID "5BCB743F-1030-4047-9DC5-15DBDFCC71DD" CACHE STRING
  "Class id of the Orvex2 FBComJavascriptObject class")
set(ORVEX_LIB_ID "5EE35E27-C53D-421F-B574-AE52733ECB87" CACHE STRING "Type library id of Orvex2")
set(ORVEX_APP_ID "0DCBE1C9-CD45-46F6-B3AB-BF238E74EB39" CACHE STRING "Application id of npOrvex2")
set(ORVEX_CONTROL_IID "09539BD6-2C06-48AB-B4CE-03DA1FABAC51" CACHE STRING "Interface id of IFBControl (Orvex2)")
set(ORVEX_JSOBJECT_IID "207340C0-0F3C-4BC2-9999-5E6792F4ED40" CACHE STRING
  "Interface id of IFBComJavascriptObject (Orvex2)")
set(ORVEX_EVENTS_IID "82B44CEA-8A45-4402-87E8-7D1BE913F0FB" CACHE STRING "Interface id of IFBComEventSource (Orvex2)")
set(ORVEX_WEB_DOMAIN "quillane.example" CACHE STRING "The maker's web domain (MozillaPlugins identifier)")
set(ORVEX_ALLOWED_DOMAINS "quillane.example;www.quillane.example" CACHE STRING
  "Web domains allowed to use the control (list)")
set(ORVEX_LEGAL_COPYRIGHT "Copyright 2026 Quillane" CACHE STRING "Legal notice of the version block")

