// Where a file a page saved went. The page hands the file to the engine's downloads; the native
// side puts it into the user's download folder and tells the saving window, once it is written,
// where it is (or why it could not be written). The page says so in its own toast.

export const FILE_SAVED_EVENT = 'tovuna-host-file-saved';
// How long a saved file's line stays: long enough to read a folder's path.
export const SAVED_TOAST_MS = 4800;

const REASONS = {
  'no-free-name': '下载文件夹里同名的文件太多了',
  'bad-name': '文件名不能用作文件',
};

// {text, error} for a payload {ok, name, shown, error}; null for anything else.
export function savedFileText(payload) {
  if (!payload || typeof payload !== 'object' || typeof payload.shown !== 'string') return null;
  const shown = payload.shown;
  if (payload.ok === true) return { text: `已保存到 ${shown}`, error: false };
  const name = typeof payload.name === 'string' && payload.name ? payload.name : shown;
  const raw = typeof payload.error === 'string' ? payload.error : '';
  return { text: `没能保存「${name}」：${REASONS[raw] ?? (raw || '写入下载文件夹失败')}`, error: true };
}

// Calls say(text, error) for every file this window's page saves; resolves with the unlisten.
export function followSavedFiles(listen, say) {
  return listen(FILE_SAVED_EVENT, (message) => {
    const line = savedFileText(message?.payload);
    if (line) say(line.text, line.error);
  });
}
