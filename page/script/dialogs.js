// The dialogs: how they are built, shown and closed, and the connect and disconnect flows.

function element(tag, properties = {}, children = []) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(properties)) {
    if (name === 'text') node.textContent = value;
    else if (name === 'className') node.className = value;
    else if (name === 'onClick') node.addEventListener('click', value);
    else node.setAttribute(name, value);
  }
  node.append(...children);
  return node;
}

// The control that opened the dialog now shown; null while none is.
let dialogOpener = null;

function takeDialogOpener() {
  const opener = dialogOpener;
  dialogOpener = null;
  return opener;
}

// The box is named by its title and described by its security note (the paragraph where a dialog
// has no note).
function showModal(...children) {
  if (!modalLayer.classList.contains('visible')) dialogOpener = focusedControl();
  modalBox.replaceChildren(...children);
  const title = modalBox.querySelector('h3');
  const description = modalBox.querySelector('.security-note') || modalBox.querySelector(':scope > p');
  title.id = 'modalTitle';
  description.id = 'modalDescription';
  modalBox.setAttribute('aria-labelledby', title.id);
  modalBox.setAttribute('aria-describedby', description.id);
  modalLayer.classList.add('visible');
  updateInert();
}

// What takes the keyboard in a dialog.
const DIALOG_CONTROLS = 'button, input, textarea';

function focusFirstDialogControl() {
  modalBox.querySelector(DIALOG_CONTROLS)?.focus();
}

function closeModal() {
  modalLayer.classList.remove('visible');
  modalBox.replaceChildren();
  modalBox.removeAttribute('aria-labelledby');
  modalBox.removeAttribute('aria-describedby');
  updateInert();
  focusBack(takeDialogOpener());
}

// Tab and Shift+Tab go round the open dialog's controls and never reach what lies under it.
// Escape and Enter keep no meaning of their own in a dialog.
document.addEventListener('keydown', (event) => {
  if (event.key !== 'Tab' || !modalLayer.classList.contains('visible') || busy) return;
  const controls = [...modalBox.querySelectorAll(DIALOG_CONTROLS)].filter((control) => !control.disabled);
  if (controls.length === 0) return;
  const first = controls[0];
  const last = controls[controls.length - 1];
  const inside = modalBox.contains(document.activeElement);
  if (event.shiftKey ? !inside || document.activeElement === first : !inside || document.activeElement === last) {
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  }
});

function backdropClose(event) {
  if (event.target === modalLayer && !busy) closeModal();
}

function securityNote(text) {
  return element('div', { className: 'security-note' }, [element('b', { text: '◆', 'aria-hidden': 'true' }), element('span', { text })]);
}

function modalActions(primaryLabel, primaryClass, onPrimary) {
  return element('div', { className: 'modal-actions' }, [
    element('button', { type: 'button', className: 'button', text: 'Отмена', onClick: closeModal }),
    element('button', { type: 'button', className: `button ${primaryClass}`, text: primaryLabel, onClick: onPrimary }),
  ]);
}

const SECRET_NOTE = 'Секрет передаётся агенту через защищённый локальный канал и не попадает в командную строку.';

const credentialForms = {
  FunPay: {
    text: 'Введите golden_key FunPay длиной 32 символа.',
    label: 'GOLDEN_KEY',
    counterEnding: '/32',
    field: () => element('input', { type: 'password', maxlength: '32', spellcheck: 'false', placeholder: '32 символа' }),
  },
  Playerok: {
    text: 'Вставьте полную строку Cookie из авторизованного браузера.',
    label: 'COOKIE PLAYEROK',
    counterEnding: '',
    field: () => element('textarea', { spellcheck: 'false', placeholder: 'token=…; __ddg1_=…; __ddg8_=…' }),
  },
};

function openCredentialForm(market) {
  const form = credentialForms[market];
  const field = form.field();
  field.id = 'secretInput';
  const counter = element('span', { id: 'secretCount', text: `0${form.counterEnding}` });
  field.addEventListener('input', () => {
    counter.textContent = `${field.value.length}${form.counterEnding}`;
    field.removeAttribute('aria-invalid');
    field.removeAttribute('aria-describedby');
  });

  showModal(
    element('div', { className: 'modal-kicker', text: 'БЕЗОПАСНОЕ ПОДКЛЮЧЕНИЕ' }),
    element('h3', { text: `Подключить ${market}` }),
    element('p', { text: form.text }),
    element('div', { className: 'field' }, [
      element('label', { for: 'secretInput', lang: 'en', text: form.label }),
      field,
      element('div', { className: 'field-note' }, [element('span', { text: 'Значение шифруется Windows DPAPI' }), counter]),
    ]),
    securityNote(SECRET_NOTE),
    modalActions('Сохранить и подключить', 'primary', () => submitConnect(market)),
  );
  setTimeout(() => field.focus(), SECRET_FOCUS_DELAY_MS);
}

function openSignInForm(market) {
  showModal(
    element('div', { className: 'modal-kicker', text: 'ЛОКАЛЬНАЯ АВТОРИЗАЦИЯ' }),
    element('h3', { text: 'Подключить G2G' }),
    element('p', { text: 'Откроется отдельный профиль Microsoft Edge. Войдите в аккаунт — Brenvik автоматически определит авторизацию.' }),
    securityNote('Пароль и браузерная сессия остаются на этом компьютере и не передаются в облако.'),
    modalActions('Открыть Edge', 'primary', () => submitConnect(market)),
  );
  focusFirstDialogControl();
}

function openConnect(market) {
  if (!isSet(connectorState.paired)) {
    toast('Сначала завершите безопасное сопряжение с Brenvik.', 'error');
    pairBanner.scrollIntoView({ behavior: scrollMotion(), block: 'center' });
    return;
  }
  if (market === 'G2G') openSignInForm(market);
  else openCredentialForm(market);
}

function confirmDisconnect(market) {
  showModal(
    element('div', { className: 'modal-kicker', text: 'УПРАВЛЕНИЕ АККАУНТОМ' }),
    element('h3', { text: `Отключить ${market}?` }),
    element('p', { text: 'Локальные данные авторизации будут удалены. Уже синхронизированные данные останутся в Brenvik.' }),
    modalActions('Отключить', 'danger', () => disconnectMarket(market)),
  );
  focusFirstDialogControl();
}
