// Replaces content that failed to render with the error and a reload button.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

function ErrorView({ error }: { error: unknown }) {
  const { t } = useTranslation();
  const text = error instanceof Error ? error.message : String(error);
  return (
    <div className="error-view" role="alert">
      <h2>{t('errorBoundary.title')}</h2>
      <pre>{text}</pre>
      <button type="button" className="button primary" onClick={() => window.location.reload()}>
        {t('errorBoundary.reload')}
      </button>
    </div>
  );
}

export class ErrorBoundary extends Component<{ children: ReactNode }, { error: unknown }> {
  override state: { error: unknown } = { error: null };

  static getDerivedStateFromError(error: unknown) {
    return { error };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('Uncaught error:', error, info.componentStack);
  }

  override render() {
    return this.state.error === null ? this.props.children : <ErrorView error={this.state.error} />;
  }
}
