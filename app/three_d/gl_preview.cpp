/*
 * Feeds a mesh to OpenGL through a vertex buffer, an index buffer and a separate buffer of edge
 * points. initializeGL() builds them with the shader program for a context, and paintGL() then
 * uploads again only what a new mesh or view direction has made stale. Exceptions from both end in
 * fail(). cleanup() runs from the destructor or when the context is about to go, and a later
 * initializeGL() rebuilds everything from m_mesh, which stays in main memory.
 */
#include "app/three_d/gl_preview.h"

#include "app/three_d/appearance.h"
#include "app/three_d/mesh_files.h"
#include "app/three_d/step.h"
#include "platform/errors.h"

#include <QOpenGLContext>
#include <QOpenGLShader>
#include <QOpenGLShaderProgram>
#include <QSurfaceFormat>
#include <QVector3D>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace korvex::three_d {

namespace {

// Three dot products turn a position into camera coordinates, so no matrix is needed. w stays 1,
// which makes the projection orthographic: distance changes depth but not size.
const char* const VERTEX_SHADER = R"(
#version 120
attribute vec3 position;
attribute vec3 normal;
attribute vec3 color;
attribute float opacity;
uniform vec3 rightAxis;
uniform vec3 upAxis;
uniform vec3 frontAxis;
uniform vec3 screenScale;
uniform vec3 screenOffset;
uniform float depthBias;
varying vec3 viewNormal;
varying vec3 faceColor;
varying float faceOpacity;
void main() {
    vec3 p = vec3(dot(position, rightAxis), dot(position, upAxis), dot(position, frontAxis));
    gl_Position = vec4(p * screenScale + screenOffset, 1.0);
    gl_Position.z += depthBias;
    viewNormal = vec3(dot(normal, rightAxis), dot(normal, upAxis), dot(normal, frontAxis));
    faceColor = color;
    faceOpacity = opacity;
}
)";

// Both sides of a face are lit alike: a normal facing away is flipped.
const char* const FRAGMENT_SHADER = R"(
#version 120
varying vec3 viewNormal;
varying vec3 faceColor;
varying float faceOpacity;
uniform int edgeMode;
void main() {
    if (edgeMode == 1) { gl_FragColor = vec4(24.0/255.0,29.0/255.0,33.0/255.0,1.0); return; }
    vec3 n = normalize(viewNormal);
    if (n.z < 0.0) n = -n;
    float diffuse = max(0.0, dot(n, normalize(vec3(-0.3, 0.45, 0.84))));
    vec3 halfVector = normalize(normalize(vec3(-0.3, 0.45, 0.84)) + vec3(0.0,0.0,1.0));
    float specular = 0.16 * pow(max(0.0,dot(n,halfVector)),32.0);
    gl_FragColor = vec4(clamp(faceColor * (0.58 + 0.42 * diffuse) + vec3(specular),0.0,1.0), faceOpacity);
}
)";

// The values serve twice: as attribute locations and, times 12, as byte offsets in a vertex
// record. COLOR = 2 therefore starts at byte 24, and renumbering breaks bind_attributes().
enum Attribute : int { POSITION = 0, NORMAL = 1, COLOR = 2, OPACITY = 3 };

QString text_of(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

// Compares identity, not contents: two headers on the same data match, an equal clone does not,
// and two empty arrays do. It costs the same for any size, but a change made in place goes
// unnoticed.
bool same_array(const cv::Mat& a, const cv::Mat& b)
{
    return a.data == b.data && a.u == b.u;
}

// The record's geometry is checked in full before any of it reaches a GPU buffer.
std::unique_ptr<IndexedPayload> checked_payload(const ModelMesh& mesh)
{
    validate_mesh(mesh);
    return std::make_unique<IndexedPayload>(mesh);
}

}  // namespace

bool GLPreview::EdgeKey::operator==(const EdgeKey& other) const
{
    return front == other.front && same_array(edges, other.edges) && same_array(contours, other.contours);
}

GLPreview::GLPreview(ModelMesh mesh, QWidget* parent) : QOpenGLWidget(parent), m_mesh(std::move(mesh))
{
    // The format has to be set before Qt creates the context, hence in the constructor.
    QSurfaceFormat format;
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::NoProfile);
    format.setDepthBufferSize(24);
    format.setSamples(4);
    setFormat(format);
}

GLPreview::~GLPreview()
{
    // The base class destroys the context after this object is gone: its signal must not reach cleanup then.
    if (QOpenGLContext* current = context())
        disconnect(current, nullptr, this, nullptr);
    cleanup();
}

void GLPreview::set_mesh(ModelMesh mesh)
{
    m_mesh = std::move(mesh);
    // Several calls before a repaint cost one upload, that of the last mesh.
    m_mesh_dirty = true;
    update();
}

void GLPreview::cleanup()
{
    // Cleared first, so that paintGL() draws nothing until set_up() has run again. A second call
    // finds the buffers and the program already gone and has nothing left to destroy.
    m_initialized = false;
    QOpenGLContext* current = context();
    if (current && current->isValid()) {
        // Buffers and programs can only be deleted while a context that owns them is current.
        makeCurrent();
        for (std::optional<QOpenGLBuffer>* buffer : {&m_buffer, &m_edge_buffer, &m_index_buffer})
            if (*buffer)
                (*buffer)->destroy();
        if (m_program) {
            m_program->removeAllShaders();
            delete m_program;  // its GPU program goes while the context is current
        }
        doneCurrent();
    }
    m_buffer.reset();
    m_program = nullptr;  // without a context the widget, its parent, still deletes it
    m_edge_buffer.reset();
    m_index_buffer.reset();
}

void GLPreview::initializeGL()
{
    try {
        // Qt does not support exceptions passing through its event handling, so they are turned
        // into a stored message and a signal here.
        set_up();
    } catch (const std::exception& error) {
        fail(text_of(error));
    }
}

void GLPreview::set_up()
{
    QOpenGLContext* current = context();
    m_functions = current->functions();
    m_functions->initializeOpenGLFunctions();

    const QFunctionPointer entry = current->getProcAddress("glDrawElements");
    const auto address = reinterpret_cast<std::uintptr_t>(entry);
    // Some drivers hand out small numbers or all bits set instead of null for an entry point they lack.
    if (address == 0 || address == 1 || address == 2 || address == 3 || address == ~std::uintptr_t(0))
        throw UserError("图形驱动不支持模型索引绘制");
    m_draw_elements = reinterpret_cast<DrawElements>(entry);

    // A repeated set-up on the same context must not connect the slot twice.
    connect(current, &QOpenGLContext::aboutToBeDestroyed, this, &GLPreview::cleanup, Qt::UniqueConnection);

    m_program = new QOpenGLShaderProgram(this);
    if (!m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, VERTEX_SHADER) ||
        !m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, FRAGMENT_SHADER))
        throw UserError(m_program->log().toStdString());
    // Attribute locations take effect at link time, so they are bound before link().
    m_program->bindAttributeLocation("position", POSITION);
    m_program->bindAttributeLocation("normal", NORMAL);
    m_program->bindAttributeLocation("color", COLOR);
    m_program->bindAttributeLocation("opacity", OPACITY);
    if (!m_program->link())
        throw UserError(m_program->log().toStdString());

    m_payload = checked_payload(m_mesh);
    IndexList order = m_payload->indices(front);
    // The draw call fetches vertices by these numbers, so the list is checked against the record
    // count before it reaches the GPU.
    check_indices(order, m_payload->vertex_records());
    m_count = order.count;
    m_opaque_count = order.opaque_count;
    m_payload_front = front;

    m_buffer.emplace(QOpenGLBuffer::VertexBuffer);
    if (!m_buffer->create() || !m_buffer->bind())
        throw UserError("无法创建模型显示缓冲区");
    m_buffer->setUsagePattern(QOpenGLBuffer::StaticDraw);
    const auto vertex_bytes = static_cast<int>(m_payload->byte_count());
    m_buffer->allocate(m_payload->bytes(), vertex_bytes);
    // allocate() returns nothing, so the size is read back from the driver to notice a buffer that
    // was not granted in full.
    if (m_buffer->size() != vertex_bytes)
        throw UserError("模型显示缓冲区空间不足");
    m_buffer->release();

    m_index_buffer.emplace(QOpenGLBuffer::IndexBuffer);
    if (!m_index_buffer->create() || !m_index_buffer->bind())
        throw UserError("无法创建模型排序缓冲区");
    // Translucent triangles need a new order when the view direction changes, so this buffer may
    // be rewritten often, while the vertices change only with the mesh.
    m_index_buffer->setUsagePattern(QOpenGLBuffer::DynamicDraw);
    m_index_buffer->allocate(order.indices.data(), static_cast<int>(order.indices.size() * sizeof(std::uint32_t)));
    m_index_buffer->release();
    ++m_order_uploads;

    m_edge_buffer.emplace(QOpenGLBuffer::VertexBuffer);
    if (!m_edge_buffer->create())
        throw UserError("无法创建边线显示缓冲区");
    // A new edge buffer is empty: the next edge frame must fill it whatever it held before.
    m_edge_key.reset();
    m_edge_count = 0;

    // Set last: an exception in any step above leaves it false. Slots connected to ready() already
    // see initialized() as true.
    m_initialized = true;
    emit ready();
}

void GLPreview::paintGL()
{
    if (!m_initialized || (m_error && !m_error->isEmpty()))
        return;
    try {
        draw_frame();
    } catch (const std::exception& error) {
        fail(text_of(error));
    }
}

void GLPreview::fail(const QString& message)
{
    // Nothing in the class resets the message, so a failure lasts for the life of the widget, even
    // across a new context.
    m_error = message;
    emit failed(message);
}

void GLPreview::upload_vertices()
{
    // When same_geometry() accepts the new mesh, the existing payload is updated; otherwise a new
    // one is built. Both branches validate the mesh first.
    if (m_payload && m_payload->same_geometry(m_mesh)) {
        validate_mesh(m_mesh);
        m_payload->update(m_mesh);
    } else {
        m_payload = checked_payload(m_mesh);
    }
    if (!m_buffer->bind())
        throw UserError("无法更新模型颜色");
    const auto vertex_bytes = static_cast<int>(m_payload->byte_count());
    m_buffer->allocate(m_payload->bytes(), vertex_bytes);
    if (m_buffer->size() != vertex_bytes)
        throw UserError("模型颜色缓冲区空间不足");
    m_buffer->release();
    m_mesh_dirty = false;
}

void GLPreview::upload_order()
{
    // After a mesh change this must follow upload_vertices(), because the indices refer to the
    // records of the current payload.
    IndexList order = m_payload->indices(front);
    check_indices(order, m_payload->vertex_records());
    m_count = order.count;
    m_opaque_count = order.opaque_count;
    m_payload_front = front;
    if (!m_index_buffer->bind())
        throw UserError("无法更新模型排序");
    m_index_buffer->allocate(order.indices.data(), static_cast<int>(order.indices.size() * sizeof(std::uint32_t)));
    m_index_buffer->release();
    ++m_order_uploads;
}

void GLPreview::set_axis(const char* name, const cv::Vec3d& value)
{
    m_program->setUniformValue(m_program->uniformLocation(name),
                               QVector3D(static_cast<float>(value[0]), static_cast<float>(value[1]),
                                         static_cast<float>(value[2])));
}

void GLPreview::bind_attributes()
{
    // setAttributeBuffer() refers to the vertex buffer bound at that moment, so m_buffer must be
    // bound before this is called. The three vectors start at bytes 0, 12 and 24, and the single
    // opacity float follows at 36.
    for (const int location : {POSITION, NORMAL, COLOR}) {
        m_program->enableAttributeArray(location);
        m_program->setAttributeBuffer(location, GL_FLOAT, location * 12, 3, VERTEX_BYTES);
    }
    m_program->enableAttributeArray(OPACITY);
    m_program->setAttributeBuffer(OPACITY, GL_FLOAT, 36, 1, VERTEX_BYTES);
}

void GLPreview::release_attributes()
{
    // The edge pass supplies positions only; arrays left enabled would still be read from the
    // vertex buffer during its draw.
    for (const int location : {POSITION, NORMAL, COLOR, OPACITY})
        m_program->disableAttributeArray(location);
}

void GLPreview::draw_frame()
{
    // Copied because upload_vertices() clears the flag, and the order must be renewed after a mesh
    // change as well.
    const bool dirty = m_mesh_dirty;
    if (dirty)
        upload_vertices();
    // Opaque faces are sorted out by the depth test, so turning a model without translucent faces
    // uploads no indices.
    if (dirty || (!m_payload->transparent.empty() && front != m_payload_front))
        upload_order();

    QOpenGLFunctions& gl = *m_functions;
    // glClear() obeys the depth mask, so writing must be enabled before the depth buffer is
    // cleared.
    gl.glDepthMask(GL_TRUE);
    gl.glDisable(GL_BLEND);
    gl.glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LESS);
    gl.glDisable(GL_CULL_FACE);

    const double ratio = devicePixelRatioF();
    // Widget sizes are in logical pixels, the viewport in device pixels: a width of 400 at ratio
    // 1.5 gives 600.
    gl.glViewport(0, 0, static_cast<GLsizei>(std::lrint(width() * ratio)),
                  static_cast<GLsizei>(std::lrint(height() * ratio)));

    const CameraBasis axes = basis(front, up);
    const double aspect = static_cast<double>(std::max(1, width())) / std::max(1, height());
    // Equal scale in pixels on both axes: at 800 × 400 the aspect is 2, sy is 0.91 and sx 0.455,
    // so one model unit covers 182 pixels each way (0.455 × 400 and 0.91 × 200). At 400 × 800 the
    // two factors swap. The lower bound of 1 avoids a division by zero.
    const double sy = 0.91 * zoom * std::min(1.0, aspect);
    const double sx = sy / aspect;

    if (!m_program->bind() || !m_buffer->bind())
        throw UserError("模型显示缓冲区不可用");
    set_axis("rightAxis", axes.right);
    set_axis("upAxis", axes.up);
    set_axis("frontAxis", axes.front);
    // The negative depth factor puts points further along the front axis nearer to the viewer:
    // front = 1 gives -0.5 and front = -1 gives 0.5, and GL_LESS keeps the smaller. Halving leaves
    // room before the clip planes at -1 and 1. Zoom does not touch depth.
    set_axis("screenScale", {sx, sy, -0.5});
    set_axis("screenOffset", {pan[0], pan[1], 0.0});
    bind_attributes();

    const bool edges_style = m_mesh.render_style.value_or("") == "edges";
    gl.glUniform1i(m_program->uniformLocation("edgeMode"), 0);
    gl.glUniform1f(m_program->uniformLocation("depthBias"), 0.0f);
    if (edges_style) {
        // Faces step back a little so that the edge lines on them win the depth test.
        gl.glEnable(GL_POLYGON_OFFSET_FILL);
        gl.glPolygonOffset(1.0f, 1.0f);
    }
    const int opaque = m_opaque_count;
    if (!m_index_buffer->bind())
        throw UserError("无法绑定模型排序缓冲区");
    // With an index buffer bound, the last argument is a byte offset into it, so nullptr means its
    // start.
    m_draw_elements(GL_TRIANGLES, opaque, GL_UNSIGNED_INT, nullptr);
    m_index_buffer->release();
    gl.glDisable(GL_POLYGON_OFFSET_FILL);
    release_attributes();
    m_buffer->release();

    // The lines must be in the colour and depth buffers before blending starts, so that
    // translucent faces tint the lines behind them and stay hidden behind those in front.
    if (edges_style)
        draw_edges(axes.front, ratio);

    if (m_count > opaque) {
        if (!m_buffer->bind())
            throw UserError("Unable to bind translucent preview buffer");
        bind_attributes();
        // draw_edges() may have left the edge mode on, which would paint these faces in the flat
        // line colour.
        gl.glUniform1i(m_program->uniformLocation("edgeMode"), 0);
        // Translucent faces hide nothing: depth is tested against the opaque scene but not written.
        gl.glEnable(GL_BLEND);
        // Alpha has its own source factor to keep the frame opaque: a face of opacity 0.4 over
        // alpha 1 gives 0.4 + 0.6 = 1. With the colour factors it would be 0.16 + 0.6 = 0.76, and
        // the widget could show through to what is behind it.
        gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        gl.glDepthMask(GL_FALSE);
        if (!m_index_buffer->bind())
            throw UserError("无法绑定透明模型排序缓冲区");
        // The translucent indices follow the opaque ones at 4 bytes each: after 300 opaque indices
        // the draw starts at byte 1200.
        m_draw_elements(GL_TRIANGLES, m_count - opaque, GL_UNSIGNED_INT,
                        reinterpret_cast<const void*>(static_cast<std::uintptr_t>(4) * opaque));
        m_index_buffer->release();
        gl.glDepthMask(GL_TRUE);
        gl.glDisable(GL_BLEND);
        release_attributes();
        m_buffer->release();
    }

    m_program->release();
    // OpenGL keeps an error recorded until it is read, so one query here covers the calls of the
    // whole frame.
    const GLenum code = gl.glGetError();
    if (code != GL_NO_ERROR)
        throw UserError("图形驱动无法完成当前预览（OpenGL " + std::to_string(code) + "）");
    // Repaints of an unchanged camera stay silent. The painted revision starts at -1, so revision
    // 0 is announced too.
    if (m_painted_revision != revision) {
        m_painted_revision = revision;
        emit frame_ready(revision);
    }
}

void GLPreview::draw_edges(const cv::Vec3d& f, double ratio)
{
    EdgeKey key{f, m_mesh.edges.value_or(cv::Mat()), m_mesh.contours ? m_mesh.contours->points : cv::Mat()};
    // Zoom and pan are not part of the key, so they reuse the stored lines; a new direction or
    // other edge arrays rebuild them.
    if (!m_edge_key || !(*m_edge_key == key)) {
        const cv::Mat segments = edge_segments(m_mesh, f);
        cv::Mat points;
        // Each segment row becomes two point rows, so 5 segments give 10 points. Changing the
        // number of rows needs continuous data, hence the clone. Dividing by the payload's radius
        // brings the points to unit scale.
        if (!segments.empty())
            (segments.isContinuous() ? segments : segments.clone())
                .reshape(1, segments.rows * 2)
                .convertTo(points, CV_32F, 1.0 / m_payload->radius);
        m_edge_count = points.rows;
        if (!m_edge_buffer->bind())
            throw UserError("无法更新模型边线");
        m_edge_buffer->allocate(points.empty() ? nullptr : points.ptr(),
                                static_cast<int>(points.total() * points.elemSize()));
        m_edge_buffer->release();
        m_edge_key = std::move(key);
    }
    // Tested after the rebuild, so an empty result is remembered by its key as well and not
    // computed again each frame.
    if (m_edge_count == 0)
        return;
    QOpenGLFunctions& gl = *m_functions;
    m_edge_buffer->bind();
    m_program->enableAttributeArray(POSITION);
    m_program->setAttributeBuffer(POSITION, GL_FLOAT, 0, 3, 12);
    gl.glUniform1i(m_program->uniformLocation("edgeMode"), 1);
    gl.glUniform1f(m_program->uniformLocation("depthBias"), 0.0f);
    // The width follows the pixel ratio: 1.2 at ratio 1 and 2.4 at ratio 2, but never below 1.
    gl.glLineWidth(static_cast<GLfloat>(std::max(1.0, 1.2 * ratio)));
    gl.glDrawArrays(GL_LINES, 0, m_edge_count);
    m_program->disableAttributeArray(POSITION);
    m_edge_buffer->release();
}

}  // namespace korvex::three_d
