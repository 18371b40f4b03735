
// ==== Account, settings panes and program update ===============================================
// The account read that the status line and the template list wait for; the chip, the panes and
// the version check replace this section.

let accountRead = null;

function refreshAccount(force) {
  if (accountRead && !force) return accountRead;
  const read = invoke('account_info')
    .then((account) => {
      if (accountRead !== read) return;
      state.account = account && typeof account === 'object' ? account : null;
      state.accountError = '';
    }, (e) => {
      if (accountRead === read) state.accountError = String(e);
    })
    .then(() => {
      if (accountRead === read) accountRead = null;
      updateStatus();
      return state.account;
    });
  accountRead = read;
  return read;
}

function checkHub() {
  return Promise.resolve();
}

function loadSettings() {
  return Promise.resolve();
}
