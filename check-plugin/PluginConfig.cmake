# Identity of the version check plug-in. Identifiers and web domains are
# build settings of its own.
set(PLUGIN_NAME "OrvexCheck")
set(PLUGIN_PROJECT "npOrvexCheck")
set(PLUGIN_FILE_NAME "npOrvexCheck")
set(PLUGIN_MIMETYPE "application/x-orvexcheck")
set(PLUGIN_DESCRIPTION "Tarvelle Plug-in Helper")
set(PLUGIN_VERSION "1.0.0.0")
set(PLUGIN_COMPANY "Quillane")
set(PLUGIN_PROGID "Quillane.OrvexCheck")
set(PLUGIN_TYPELIB_NAME "OrvexCheckLib")
set(PLUGIN_TYPELIB_HELP "OrvexCheck 1.0 Type Library")
set(PLUGIN_HELP_NAME "OrvexCheck")

set(ORVEXCHECK_CLASS_ID "5BB045DD-53FC-454D-B1B7-69DF6EAAE270" CACHE STRING
  "Class id of the OrvexCheck control (FBControl0)")
set(ORVEXCHECK_JSOBJECT_CLASS_ID "FEFF0704-3364-4A54-BBD1-5EA25F49A40B" CACHE STRING
  "Class id of the OrvexCheck FBComJavascriptObject class")
set(ORVEXCHECK_LIB_ID "4477662C-EC29-4151-BDEE-F6F2D5F35F86" CACHE STRING "Type library id of OrvexCheck")
set(ORVEXCHECK_APP_ID "B26C9BB6-84DD-4708-A555-A50E37327047" CACHE STRING "Application id of npOrvexCheck")
set(ORVEXCHECK_CONTROL_IID "27506079-60C3-4953-A1BE-E55410BEBAE1" CACHE STRING
  "Interface id of IFBControl (OrvexCheck)")
set(ORVEXCHECK_JSOBJECT_IID "5BDFDF8B-62B4-4DE9-8B83-39C336FEE831" CACHE STRING
  "Interface id of IFBComJavascriptObject (OrvexCheck)")
set(ORVEXCHECK_EVENTS_IID "46FFA669-5441-4965-A57D-BB0FD9B4DC5F" CACHE STRING
  "Interface id of IFBComEventSource (OrvexCheck)")
set(ORVEXCHECK_WEB_DOMAIN "quillane.example" CACHE STRING "The maker's web domain (MozillaPlugins identifier)")
set(ORVEXCHECK_ALLOWED_DOMAINS "quillane.example;www.quillane.example" CACHE STRING
  "Web domains allowed to use the control (list)")
set(ORVEXCHECK_LEGAL_COPYRIGHT "Copyright 2026 Quillane" CACHE STRING "Legal notice of the version block")

