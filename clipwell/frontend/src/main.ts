import { mount } from 'svelte';
import './styles.css';
import App from './App.svelte';
import { PageController } from './controller.svelte';
import { getHost } from './host';
import { browserConnectivityEnv } from './connectivity';

const controller = new PageController({ host: getHost(), connectivity: browserConnectivityEnv() });
mount(App, { target: document.getElementById('app')!, props: { controller } });
window.addEventListener('pagehide', () => controller.dispose());
void controller.start();
