# The platform plug-ins the window declares, in the order they are registered
# at start: pairs of package name and registering routine. The registrant's
# list is made from this file, so a plug-in removed here is no longer
# registered.
set(ZEMB_APP_PLUGINS
  zemb_file_picker_linux       zemb::app::FilePickerLinux::registerWith
  zemb_file_selector_linux     zemb::app::FileSelectorLinux::registerWith
  zemb_file_opener_linux       zemb::app::FileOpenerLinux::registerWith
  zemb_preferences_store_linux zemb::app::PreferencesStoreLinux::registerWith)
