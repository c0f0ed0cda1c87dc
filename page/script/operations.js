// Operations: the busy overlay while one runs, and the calls behind the dialogs and buttons.

let busyAnnouncement = null;

function setBusy(on, text = DEFAULT_BUSY_TEXT) {
  busy = Boolean(on);
  busyOverlay.classList.toggle('visible', busy);
  busyText.textContent = text;
  for (const button of document.querySelectorAll('.connect, .disconnect')) button.disabled = busy;
  serviceButton.disabled = busy;
  busyAnnouncement?.remove();
  busyAnnouncement = busy ? announce(text) : null;
  updateInert();
}

async function runOperation({ closesDialog = false, text, call, fallback, quietWhenCancelled = false }) {
  // Where the focus goes when it is over: the control that opened the dialog, or that started it.
  const returnTo = closesDialog ? takeDialogOpener() : focusedControl();
  if (closesDialog) closeModal();
  setBusy(true, text);
  try {
    const result = await call(bridgeApi());
    if (result && isSet(result.ok)) {
      toast(isSet(result.message) ? result.message : null, 'success');
    } else if (!(quietWhenCancelled && result && isSet(result.cancelled))) {
      toast(result && isSet(result.error) ? result.error : fallback, 'error');
    }
  } catch (error) {
    toast(failureText(error), 'error');
  }
  setBusy(false);
  focusBack(returnTo);
  await refreshState();
  // The refresh may have hidden it (the disconnect button of a card now disconnected).
  if (returnTo && [null, returnTo].includes(focusedControl())) focusBack(returnTo);
}

// The field is marked invalid until it changes and described by the refusal while that stands;
// it takes the focus back, so the user can mend the value at once.
let refusalsShown = 0;

function refuseSecret(field, message) {
  const refusal = toast(message, 'error');
  refusalsShown += 1;
  refusal.id = `secretRefusal${refusalsShown}`;
  field.setAttribute('aria-invalid', 'true');
  field.setAttribute('aria-describedby', refusal.id);
  setTimeout(() => {
    if (field.getAttribute('aria-describedby') === refusal.id) field.removeAttribute('aria-describedby');
  }, TOAST_LIFETIME_MS);
  field.focus();
}

async function submitConnect(market) {
  const field = document.getElementById('secretInput');
  const secret = field ? field.value.trim() : '';
  if (market === 'FunPay' && secret.length !== 32) {
    refuseSecret(field, 'golden_key должен содержать ровно 32 символа.');
    return;
  }
  if (market === 'Playerok' && !(secret.includes('token=') && secret.length >= 80)) {
    refuseSecret(field, 'Нужна полная строка Cookie, содержащая token=…');
    return;
  }
  await runOperation({
    closesDialog: true,
    text: market === 'G2G' ? 'Ожидаем авторизацию в Microsoft Edge…' : `Подключаем ${market}…`,
    call: (api) => api.connect_market(market, secret),
    fallback: 'Подключение не выполнено.',
  });
}

async function disconnectMarket(market) {
  await runOperation({
    closesDialog: true,
    text: `Отключаем ${market}…`,
    call: (api) => api.disconnect_market(market),
    fallback: 'Аккаунт не отключён.',
  });
}

async function choosePairing() {
  await runOperation({
    text: 'Выполняем безопасное сопряжение…',
    call: (api) => api.choose_pairing(),
    fallback: 'Сопряжение не выполнено.',
    quietWhenCancelled: true,
  });
}

async function toggleService() {
  // Asks for the opposite of what the last snapshot showed, which may be one poll old.
  const running = isSet(connectorState.serviceRunning);
  await runOperation({
    text: running ? 'Останавливаем фоновую службу…' : 'Запускаем фоновую службу…',
    call: (api) => api.toggle_service(!running),
    fallback: 'Состояние службы не изменено.',
  });
}
