import type { DownloadItem, DownloadRequest, DownloadState } from '../types';

/** What the page says of each state. */
export const STATE_TEXT: Record<DownloadState, string> = {
  waiting: 'Bekliyor',
  downloading: 'İndiriliyor',
  paused: 'Duraklatıldı',
  processing: 'İşleniyor',
  finished: 'Tamamlandı',
  failed: 'Başarısız',
  cancelled: 'İptal edildi',
};


/** A new item as the back end adds it: waiting, nothing known of it but its request. */
export function waitingItem(id: string, request: DownloadRequest, addedAt = Date.now()): DownloadItem {
  return {
    id,
    url: request.url,
    title: request.title ?? '',
    request,
    state: 'waiting',
    percent: 0,
    stage: '',
    speed: '',
    eta: '',
    currentFile: '',
    waitingSeconds: 0,
    file: '',
    size: 0,
    message: '',
    action: '',
    addedAt,
    finishedAt: 0,
  };
}
