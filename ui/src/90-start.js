
// ==== Start ====================================================================================

setInterval(updateStatus, 30000);

i18n.applyStatic();
setupLanguage();

pageStarted = true;
show('apps');
refresh();
const notesLoaded = loadNotes();
invoke('get_settings').then((settings) => {
  if (!settings || typeof settings !== 'object') return;
  state.settings = settings;
  updateStatus();
  if (settings.setup_done !== true) firstRunSetup();
}, () => {});
refreshAccount();
checkHub(false);
setInterval(refresh, 300000);

if (storeGet('hub.reopen', true) === 'language') {
  storeRemove('hub.reopen', true);
  notesLoaded.then(() => openSettings('language'));
}
